#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "download/download_types.h"

namespace zelvor {

enum class Phase { transferring, checking };

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Turns byte counts into status updates: smoothed speed, and at most ten reports a second
// while transferring.
class ProgressSink {
 public:
  ProgressSink(DownloadStatus& status, Reporter reporter, SteadyClock clock = {});
  void operator()(uint64_t count, Phase phase);

 private:
  DownloadStatus& status_;
  Reporter reporter_;
  SteadyClock clock_;
  std::chrono::steady_clock::time_point sample_time_;
  uint64_t sample_count_;
  std::optional<std::chrono::steady_clock::time_point> last_report_;
};

// "{state} {name}: {done} of {total} MB" in whole megabytes.
std::string progress_text(const StatusSnapshot& s);

// The command line's reporter: the progress line on a terminal, "(trying again)" lines, and a
// pause after five failed attempts in a row.
class CliReporter {
 public:
  static constexpr int kTriesInARow = 5;
  CliReporter(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  void operator()(const StatusSnapshot& s, DownloadFlags& flags);
  int failures_in_a_row() const { return failures_; }

 private:
  std::ostream& err_;
  bool terminal_;
  int failures_ = 0;
};

}  // namespace zelvor
