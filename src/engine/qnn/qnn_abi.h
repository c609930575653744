#pragma once
// The parts of the QNN interface this engine touches, by slot and byte offset, so that no
// QNN header is needed to build.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zelvor::qnn {

using Status = uint64_t;
using Handle = void*;

constexpr const char* kLibraryName = "libQnnHtp.so";
constexpr int kTableEntries = 75;
constexpr size_t kTableBytes = kTableEntries * sizeof(void*);

// Provider record.
constexpr size_t kProviderCoreMajor = 16;
constexpr size_t kProviderTable = 40;
// Platform description and its device records.
constexpr size_t kPlatformDeviceCount = 8;
constexpr size_t kPlatformDevices = 16;
constexpr size_t kDeviceRecordBytes = 40;
constexpr size_t kDeviceExtension = 32;
// Device extension record.
constexpr size_t kExtType = 0;
constexpr size_t kExtVtcmSize = 8;
constexpr size_t kExtSocModel = 16;
constexpr size_t kExtFlagA = 20;  // printed fifth
constexpr size_t kExtFlagB = 21;  // printed fourth
constexpr size_t kExtArch = 24;

// Function table slots.
enum Slot : int {
  kBackendCreate = 1,
  kBackendFree = 8,
  kLogCreate = 25,
  kLogFree = 27,
  kDeviceGetPlatformInfo = 37,
  kDeviceFreePlatformInfo = 38,
  kDeviceCreate = 40,
  kDeviceFree = 43,
};

using LogCallback = void (*)(const char* format, int level, uint64_t timestamp, va_list args);
using GetProvidersFn = Status (*)(const void*** providers, uint32_t* count);
using LogCreateFn = Status (*)(LogCallback callback, int level, Handle* log);
using BackendCreateFn = Status (*)(Handle log, const void** config, Handle* backend);
using DeviceCreateFn = Status (*)(Handle log, const void** config, Handle* device);
using GetPlatformInfoFn = Status (*)(Handle log, const void** info);
using FreePlatformInfoFn = Status (*)(Handle log, const void* info);
using FreeFn = Status (*)(Handle handle);

}  // namespace zelvor::qnn
