/*
 * Finds and loads the QNN library, takes a copy of its function table and brings up log, backend
 * and device in an `Instance`. The search stops at the first copy that loads, and a copy that is
 * present but fails to load does not end it. The reason for the first such failure is kept in a
 * per-thread text and ends up in the final message if no copy loads. After any failure the handles
 * hold just what was created, which is what `close_backend` relies on.
 */
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/qnn/qnn_instance.h"
#include "engine/qnn/qnn_log.h"
#include "zelvor/npu.h"

namespace zelvor::qnn {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An empty result means the path could not be resolved; callers treat it as unknown.
std::string real_path(const char* p) {
  char buf[PATH_MAX];
  return ::realpath(p, buf) ? std::string(buf) : std::string();
}

void keep_load_message(const std::string& path, int error) {
  char* kept = load_message();
  // The first failure wins, so the message names the earliest copy in search order that was
  // unusable.
  if (kept[0] != '\0') return;
  std::snprintf(kept, kLoadMessageBytes, "%s did not load (error %lu)", path.c_str(),
                static_cast<unsigned long>(error));
}

// dlopen does not promise errno; when it leaves none, the file is there but unusable.
void* load_file(const std::string& path) {
  errno = 0;
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) keep_load_message(path, errno ? errno : ENOEXEC);
  return lib;
}

void* load_beside(const std::string& folder) {
  // The folder must already end in a slash, as the two parts are simply joined.
  std::string path = folder + kLibraryName;
  if (!exists(path)) return nullptr;
  return load_file(path);
}

void* load_by_name() {
  // Unlike in `load_file`, no file has been seen here, so an errno still at zero after a failure
  // leaves no message.
  errno = 0;
  void* lib = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    int error = errno;
    // A name that is found nowhere is the ordinary case, not worth a message.
    if (error != 0 && error != ENOENT) {
      char* kept = load_message();
      if (kept[0] == '\0')
        std::snprintf(kept, kLoadMessageBytes, "%s did not load (error %lu)", kLibraryName,
                      static_cast<unsigned long>(error));
    }
  }
  return lib;
}

void* load_from_path_variable() {
  const char* path = std::getenv("PATH");
  if (!path) return nullptr;
  std::string all(path);
  size_t start = 0;
  // With "/a:/b" (size 5) the entries start at 0 and 3, and the next start of 6 ends the loop. The
  // step past the end of the last entry is what terminates it.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries are passed over, so the current folder is not searched through
    // them. The 16 bytes leave room for an added slash, the 12-character library name and the
    // terminator.
    if (entry.empty() || entry[0] != '/' || entry.size() >= PATH_MAX - 16) continue;
    if (entry.back() != '/') entry += '/';
    if (void* lib = load_beside(entry)) return lib;
  }
  return nullptr;
}

template <typename Fn>
Fn slot(const Instance& inst, int n) {
  return reinterpret_cast<Fn>(inst.table[n]);
}

void creation_failed(const char* call, Status status, char* message, size_t size) {
  // Holds what QNN logged at level 1 on this thread since `open_backend` began, and adds detail to
  // the bare number. Only the low 16 bits of the status are printed: 0x10005 shows as 5.
  const char* logged = last_error();
  std::snprintf(message, size, "%s failed (QNN error %lu)%s%s", call,
                static_cast<unsigned long>(status & 0xFFFF), logged[0] ? ": " : "", logged);
}

}  // namespace

ModulePlace engine_module_place() {
  ModulePlace place;
  std::string program = real_path("/proc/self/exe");
  // The address of a function from this engine tells which file it was loaded from. A name that is
  // not absolute is ignored, and the program's path is used instead.
  Dl_info info{};
  std::string module;
  if (::dladdr(reinterpret_cast<void*>(&npu_describe), &info) && info.dli_fname &&
      info.dli_fname[0] == '/')
    module = real_path(info.dli_fname);
  // Both paths are resolved first, so a symbolic link to the program does not pass for a separate
  // library.
  if (!module.empty() && module != program) {
    place.path = module;
    place.is_program = false;
  } else {
    place.path = program;
  }
  return place;
}

int open_backend(Instance& inst, const ModulePlace& place, char* message, size_t size) {
  // Without this, texts left by an earlier attempt on this thread would block or pollute the new
  // messages.
  clear_thread_texts();
  std::string where = "this program";
  void* lib = nullptr;
  size_t slash = place.path.rfind('/');
  if (!place.path.empty() && slash != std::string::npos) {
    where = place.path;
    // Keeps the slash: "/opt/app/tool" gives "/opt/app/".
    lib = load_beside(place.path.substr(0, slash + 1));
  }
  if (!lib) lib = load_by_name();
  if (!lib) lib = load_from_path_variable();
  if (!lib) {
    char* kept = load_message();
    if (kept[0] == '\0')
      std::snprintf(kept, kLoadMessageBytes, "%s is not beside %s%s or on PATH", kLibraryName,
                    where.c_str(), place.is_program ? "" : " or the program,");
    std::snprintf(message, size, "no QNN HTP library: %s", kept);
    return -1;
  }
  inst.library = lib;  // never unloaded: QNN may keep threads of its own

  auto get_providers = reinterpret_cast<GetProvidersFn>(::dlsym(lib, "QnnInterface_getProviders"));
  const void** providers = nullptr;
  uint32_t count = 0;
  uint32_t major = 0;
  // The tests run left to right, so nothing is read through a null pointer; if one fails, `major`
  // stays 0 and the version check below rejects the library.
  if (get_providers && get_providers(&providers, &count) == 0 && count >= 1 && providers &&
      providers[0]) {
    std::memcpy(&major, static_cast<const char*>(providers[0]) + kProviderCoreMajor, sizeof major);
  }
  if (major != 2) {
    std::snprintf(message, size, "no QNN HTP library: %s", "no provider of QNN 2");
    return -1;
  }
  std::memcpy(inst.table, static_cast<const char*>(providers[0]) + kProviderTable, kTableBytes);

  // Logging is optional: when it cannot be created, the later calls get a null log handle.
  if (slot<LogCreateFn>(inst, kLogCreate)(&log_callback, requested_log_level(), &inst.log) != 0)
    inst.log = nullptr;
  if (Status s = slot<BackendCreateFn>(inst, kBackendCreate)(inst.log, nullptr, &inst.backend)) {
    // A failed create may have left something in the handle, and `close_backend` frees whatever is
    // not null.
    inst.backend = nullptr;
    creation_failed("backendCreate", s, message, size);
    return -1;
  }
  if (Status s = slot<DeviceCreateFn>(inst, kDeviceCreate)(inst.log, nullptr, &inst.device)) {
    inst.device = nullptr;
    creation_failed("deviceCreate", s, message, size);
    return -1;
  }
  return 0;
}

void close_backend(Instance& inst) {
  // A table slot is used only for a handle that exists, so an instance whose library never loaded
  // passes through untouched. Clearing the handles makes a second call do nothing.
  if (inst.device) slot<FreeFn>(inst, kDeviceFree)(inst.device);
  if (inst.backend) slot<FreeFn>(inst, kBackendFree)(inst.backend);
  if (inst.log) slot<FreeFn>(inst, kLogFree)(inst.log);
  inst.device = inst.backend = inst.log = nullptr;
}

}  // namespace zelvor::qnn
