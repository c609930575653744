#pragma once
// Real media files made at test time with real encoders, and the signals they hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "decode/decode.h"

namespace zelvor::test {

// Fails the test, with what to install, when a tool is missing; never skips.
inline bool require_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << name << " is needed for this test and is not on PATH (apt-get install " << name << ")";
    return false;
  }
  return true;
}

inline bool run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A rising chirp (200 Hz to 5 kHz) with a short fade in and out: its cross-correlation has
// one sharp peak, so a lag of one sample shows.
inline std::vector<float> test_signal(uint32_t rate, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / rate;
    double fade = std::min({1.0, t / 0.01, double(n - i) / rate / 0.01});
    v[i] = float(0.5 * fade * std::sin(2 * M_PI * (200 * t + 2400 * t * t)));
  }
  return v;
}

inline std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
inline std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A 16-bit PCM WAV of interleaved samples.
inline std::string wav16(const std::vector<float>& samples, uint32_t rate, uint32_t channels) {
  std::string data;
  for (float s : samples) {
    long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    data += le16(uint32_t(v));
  }
  std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * 2 * channels) + le16(2 * channels) + le16(16);
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// The lag (in output samples) at which `got` best matches `want`, searched in -range to range.
inline int best_lag(const std::vector<float>& want, const std::vector<float>& got, int range = 40) {
  int best = 0;
  double best_score = -1e300;
  for (int lag = -range; lag <= range; ++lag) {
    double score = 0;
    for (size_t i = 1000; i + 1000 < want.size(); ++i) {
      long j = long(i) + lag;
      if (j >= 0 && size_t(j) < got.size()) score += double(want[i]) * got[size_t(j)];
    }
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

}  // namespace zelvor::test
