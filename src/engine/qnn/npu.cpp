/*
 * Asks the QNN library for its description of the chip and turns the first on-chip device into a
 * short comma-separated signature. A call opens a temporary backend, reads the description through
 * fixed byte offsets, frees it and closes the backend again. The result is 0 with the signature
 * written, or -1 with a message written instead.
 */
#include "zelvor/npu.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/qnn/qnn_instance.h"

namespace zelvor {
namespace {

template <typename T>
T read_at(const void* base, size_t offset) {
  // Copying the bytes keeps the read valid whatever the alignment or declared type of the record
  // behind the offset.
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

void put(char* buf, size_t size, const char* text) {
  // A missing or zero-sized buffer drops the text; a short one gets a cut, terminated text.
  if (buf && size > 0) std::snprintf(buf, size, "%s", text);
}

// The first on-chip device of the description, formatted; false when there is none.
bool signature_of(const void* info, char* signature, size_t size) {
  uint32_t count = read_at<uint32_t>(info, qnn::kPlatformDeviceCount);
  const char* devices = read_at<const char*>(info, qnn::kPlatformDevices);
  if (!devices) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const void* ext = read_at<const void*>(devices + size_t{i} * qnn::kDeviceRecordBytes,
                                           qnn::kDeviceExtension);
    if (!ext || read_at<uint32_t>(ext, qnn::kExtType) != 0) continue;
    std::snprintf(signature, size, "%u,%u,%zu,%d,%d", read_at<uint32_t>(ext, qnn::kExtSocModel),
                  read_at<uint32_t>(ext, qnn::kExtArch),
                  static_cast<size_t>(read_at<uint64_t>(ext, qnn::kExtVtcmSize)),
                  static_cast<int>(read_at<uint8_t>(ext, qnn::kExtFlagB)),
                  static_cast<int>(read_at<uint8_t>(ext, qnn::kExtFlagA)));
    return true;
  }
  return false;
}

}  // namespace

int qnn::describe_with(const ModulePlace& place, char* signature, size_t signature_size,
                       char* message, size_t message_size) {
  char scratch[1024];
  Instance* inst = new (std::nothrow) Instance;
  if (!inst) {
    put(message, message_size, "out of memory");
    return -1;
  }
  int result = -1;
  if (open_backend(*inst, place, scratch, sizeof scratch) != 0) {
    put(message, message_size, scratch);
  } else {
    const void* info = nullptr;
    if (reinterpret_cast<GetPlatformInfoFn>(inst->table[kDeviceGetPlatformInfo])(inst->log, &info) !=
            0 ||
        !info) {
      put(message, message_size, "QNN describes no chip here");
    } else {
      // The longest signature has 10 + 10 + 20 + 3 + 3 digits and 4 commas, so 51 bytes with the
      // terminator. It is built before the description is freed because the device records are
      // read through it.
      char text[64];
      bool found = signature_of(info, text, sizeof text);
      reinterpret_cast<FreePlatformInfoFn>(inst->table[kDeviceFreePlatformInfo])(inst->log, info);
      if (found) {
        put(signature, signature_size, text);
        result = 0;
      } else {
        put(message, message_size, "QNN finds no NPU on the chip");
      }
    }
  }
  // Needed after a failed open too, since a log or backend may already exist by then.
  close_backend(*inst);
  delete inst;
  return result;
}

int npu_describe(char* signature, size_t signature_size, char* message, size_t message_size) {
  return qnn::describe_with(qnn::engine_module_place(), signature, signature_size, message,
                            message_size);
}

}  // namespace zelvor
