#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "../support/env_override.h"
#include "../support/temp_dir.h"
#include "download/download_types.h"
#include "download/worker.h"
#include "local_services.h"
#include "util/sha256.h"

namespace zelvor::test {

// Distinct bytes, so that a piece written at the wrong offset shows in the digest.
inline std::string model_bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// No proxy variable of the machine may send a test's request elsewhere.
struct DirectEnv : EnvOverride {
  DirectEnv() {
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy",
                          "https_proxy", "all_proxy", "no_proxy"})
      set(n, std::nullopt);
  }
};

// A server with one model file, a folder to download into, and the waits asked for.
struct DownloadFixture {
  DirectEnv env;
  ModelServer server;
  TempDir dir;
  std::string bytes = model_bytes(300'000);
  std::vector<double> waits;

  DownloadFixture() { server.serve_file("m.zvm", bytes); }

  DownloadRequest request() const { return request_into(dir.path()); }
  DownloadRequest request_into(const std::filesystem::path& folder) const {
    return {"test-model", server.base() + "abcdef012345/m.zvm", folder / "m.zvm.part",
            folder / "m.zvm", sha256_hex(bytes), bytes.size()};
  }
  // A new scenario with an empty request log, for the next case of a table.
  void next_case(const nlohmann::json& scenario) {
    server.scenario(scenario);
    server.clear_requests();
    waits.clear();
  }
  // Records each wait and returns at once, unless the flags end it.
  Waiter recording_waiter() {
    return [this](double seconds, DownloadFlags& flags) {
      if (flags.cancel_requested) return WaitEnd::cancelled;
      if (flags.pause_requested) return WaitEnd::paused;
      waits.push_back(seconds);
      return WaitEnd::elapsed;
    };
  }
};

}  // namespace zelvor::test
