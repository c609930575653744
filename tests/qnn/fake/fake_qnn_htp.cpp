// A QNN HTP provider that answers as FAKE_QNN_MODE says: "ok" (default), "backend_fails",
// "no_npu", "no_info" or "old_api". It records the calls made to it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Status = uint64_t;
using LogCallback = void (*)(const char*, int, uint64_t, va_list);

// The caller reads this by offset: 16 bytes, the major version, 20 bytes more, then the function
// table at 40. The asserts stop the build if a field moves.
struct Provider {
  uint8_t head[16];
  uint32_t core_major;
  uint8_t gap[20];
  void* table[75];
};
static_assert(offsetof(Provider, core_major) == 16 && offsetof(Provider, table) == 40);

// The pads are written out so that the 64-bit field falls on offset 8 and arch on 24.
struct Extension {
  uint32_t type;
  uint32_t pad;
  uint64_t vtcm;
  uint32_t soc;
  uint8_t flag_a;
  uint8_t flag_b;
  uint8_t pad2[2];
  uint32_t arch;
};
static_assert(offsetof(Extension, soc) == 16 && offsetof(Extension, flag_a) == 20 &&
              offsetof(Extension, flag_b) == 21 && offsetof(Extension, arch) == 24);

struct Device {
  uint8_t head[32];
  Extension* ext;
};
static_assert(sizeof(Device) == 40);

struct PlatformInfo {
  uint32_t version;
  uint32_t pad;
  uint32_t count;
  uint32_t pad2;
  Device* devices;
};
static_assert(offsetof(PlatformInfo, count) == 8 && offsetof(PlatformInfo, devices) == 16);

// Kept per thread, so a reader sees the calls made on its own thread.
thread_local std::string calls;
thread_local int log_level = -1;
LogCallback log_cb = nullptr;
// Its address serves as every handle. Nothing reads through it; it just has to be non-null.
int token = 0;
Provider provider;
const Provider* provider_list[1] = {&provider};

// Read anew at each use, so a test can change the mode while the library stays loaded.
std::string mode() {
  const char* m = std::getenv("FAKE_QNN_MODE");
  return m ? m : "ok";
}

void note(const char* call) {
  if (!calls.empty()) calls += ",";
  calls += call;
}

// Passes every level on, whatever level was asked for in log_create, which leaves the filtering to
// the receiver.
void log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (log_cb) log_cb(format, level, 0, args);
  va_end(args);
}

Status log_create(LogCallback cb, int level, void** handle) {
  note("logCreate");
  log_cb = cb;
  log_level = level;
  *handle = &token;
  return 0;
}

// The five messages come before the mode is looked at, so a failure is preceded by them. On
// failure the handle is not set and the status is 0x70000 + 1002, of which the tests expect 1002
// to be reported.
Status backend_create(void*, const void**, void** handle) {
  note("backendCreate");
  for (int level = 1; level <= 5; ++level) log(level, "fake message at level %d\n", level);
  if (mode() == "backend_fails") {
    // The line break is there to show that the text after it stays out of the reported message.
    log(1, "HTP %s is busy\nsecond line", "backend");
    log(1, "and %d more", 2);
    return 0x70000 + 1002;
  }
  *handle = &token;
  return 0;
}

Status device_create(void*, const void**, void** handle) {
  note("deviceCreate");
  *handle = &token;
  return 0;
}

// Yields the signature "60,73,8,1,1": soc, arch, vtcm and the two flags.
Extension npu{0, 0, 8, 60, 1, 1, {0, 0}, 73};
// Differs from npu in its type, 1 instead of 0, which is what makes the caller find no NPU.
Extension other{1, 0, 4, 11, 0, 0, {0, 0}, 5};
Device devices[2];
PlatformInfo info;

// The result points into static storage, so the matching free has nothing to release and just
// records the call. In "no_info" mode out is left alone, and no such free is expected.
Status get_platform_info(void*, const void** out) {
  note("deviceGetPlatformInfo");
  if (mode() == "no_info") return 1;
  devices[0].ext = nullptr;  // a device without an extension is skipped
  devices[1].ext = mode() == "no_npu" ? &other : &npu;
  info.count = 2;
  info.devices = devices;
  *out = &info;
  return 0;
}

Status free_platform_info(void*, const void*) {
  note("deviceFreePlatformInfo");
  return 0;
}
Status device_free(void*) {
  note("deviceFree");
  return 0;
}
Status backend_free(void*) {
  note("backendFree");
  return 0;
}
Status log_free(void*) {
  note("logFree");
  return 0;
}

}  // namespace

extern "C" {

// The C linkage and default visibility let dlsym find the plain name. The provider is rebuilt at
// each call, so the version follows the current mode; table slots not filled here stay null.
__attribute__((visibility("default"))) Status QnnInterface_getProviders(const void*** list,
                                                                         uint32_t* count) {
  note("getProviders");
  std::memset(&provider, 0, sizeof provider);
  provider.core_major = mode() == "old_api" ? 1 : 2;
  provider.table[1] = reinterpret_cast<void*>(&backend_create);
  provider.table[8] = reinterpret_cast<void*>(&backend_free);
  provider.table[25] = reinterpret_cast<void*>(&log_create);
  provider.table[27] = reinterpret_cast<void*>(&log_free);
  provider.table[37] = reinterpret_cast<void*>(&get_platform_info);
  provider.table[38] = reinterpret_cast<void*>(&free_platform_info);
  provider.table[40] = reinterpret_cast<void*>(&device_create);
  provider.table[43] = reinterpret_cast<void*>(&device_free);
  *list = reinterpret_cast<const void**>(provider_list);
  *count = 1;
  return 0;
}

// For the tests: the calls made on this thread since the last reset, and the log level asked.
__attribute__((visibility("default"))) const char* fake_qnn_calls() { return calls.c_str(); }
__attribute__((visibility("default"))) int fake_qnn_log_level() { return log_level; }
// Puts the level back to -1, which then means that no log has been created since.
__attribute__((visibility("default"))) void fake_qnn_reset() {
  calls.clear();
  log_level = -1;
}
}
