#pragma once
#include <optional>
#include <string>

#include "model/catalog.h"

namespace zelvor {

struct PlatformInfo {
  std::string os;          // "linux" here; "macos", "ios", "windows", "android" elsewhere
  OsVersion os_version;
  std::string here;        // fingerprint of the machine's software, for refusals
  std::optional<std::string> npu_signature;
};

// Computed on first use, once per process.
const PlatformInfo& platform_info();

// `here` from its parts: "{os} {major}.{minor} 0.9.8 build {build} npu {driver}".
std::string make_here(const std::string& os, OsVersion version, const std::string& build,
                      const std::string& npu_driver);

// Runs the NPU description with standard error on the null device unless ZELVOR_QNN_LOG is set;
// with it set, a failure is printed as "zelvor: no NPU: {}".
std::optional<std::string> probe_npu();

}  // namespace zelvor
