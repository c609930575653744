/*
 * Describes the machine: the system, its version, the kernel release and the NPU signature, if
 * there is one. platform_info() gathers this once per process, and edition_rank and choose_edition
 * work from the result. The NPU probe runs with stderr silenced unless ZELVOR_QNN_LOG is set.
 */
#include "model/platform_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zelvor/npu.h"

namespace zelvor {
namespace {

// Points descriptor 2 at /dev/null for the life of the object.
class SilencedStderr {
 public:
  SilencedStderr() {
    // Flushed on both sides of the switch, so that text buffered earlier still appears and text
    // from the silenced span doesn't come out later.
    std::fflush(stderr);
    saved_ = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only if the old descriptor was saved, since otherwise it could not be restored.
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~SilencedStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  SilencedStderr(const SilencedStderr&) = delete;
  SilencedStderr& operator=(const SilencedStderr&) = delete;

 private:
  int saved_ = -1;
};

std::string kernel_release() {
  struct utsname u;
  if (::uname(&u) != 0 || u.release[0] == '\0') return "?";
  return u.release;
}

PlatformInfo compute() {
  PlatformInfo p;
  p.os = "linux";
  p.os_version = {0, 0};
  // No NPU driver registry here: its version is unknown.
  p.here = make_here(p.os, p.os_version, kernel_release(), "?");
  p.npu_signature = probe_npu();
  return p;
}

}  // namespace

// choose_edition compares this string whole with the one in a refusal, so a change to its wording
// or to any part makes recorded refusals stop matching.
std::string make_here(const std::string& os, OsVersion version, const std::string& build,
                      const std::string& npu_driver) {
  return os + " " + std::to_string(version.major) + "." + std::to_string(version.minor) +
         " 0.9.8 build " + build + " npu " + npu_driver;
}

std::optional<std::string> probe_npu() {
  char signature[64] = "";
  char message[1024] = "";
  int rc;
  // Being set is enough, even to an empty value.
  if (std::getenv("ZELVOR_QNN_LOG")) {
    rc = npu_describe(signature, sizeof signature, message, sizeof message);
    if (rc != 0) std::fprintf(stderr, "zelvor: no NPU: %s\n", message);
  } else {
    SilencedStderr quiet;
    rc = npu_describe(signature, sizeof signature, message, sizeof message);
  }
  if (rc != 0) return std::nullopt;
  return std::string(signature);
}

const PlatformInfo& platform_info() {
  static const PlatformInfo p = compute();
  return p;
}

}  // namespace zelvor
