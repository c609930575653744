/*
 * Turns a download's running byte count into status updates, and those into text on a stream.
 * ProgressSink first stores the count, phase and smoothed speed in the shared DownloadStatus, then
 * hands the resulting snapshot to the reporter together with the status's flags. CliReporter fits
 * that role and answers through the flags, asking for a pause after repeated failures.
 */
#include "download/progress.h"

#include <fmt/format.h>

namespace zelvor {

namespace {
std::chrono::steady_clock::time_point now_of(const SteadyClock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}
}  // namespace

// sample_time_ is read through clock_, so clock_ must stay declared before it. Sampling starts at
// `done`, which keeps bytes from an earlier run out of the speed.
ProgressSink::ProgressSink(DownloadStatus& status, Reporter reporter, SteadyClock clock)
    : status_(status),
      reporter_(std::move(reporter)),
      clock_(std::move(clock)),
      sample_time_(now_of(clock_)),
      sample_count_(status.snapshot().done) {}

void ProgressSink::operator()(uint64_t count, Phase phase) {
  auto now = now_of(clock_);
  StatusSnapshot snap = status_.update([&](StatusSnapshot& s) {
    s.state = phase == Phase::transferring ? DownloadState::downloading : DownloadState::checking;
    s.done = count;
    s.will_retry = false;
    s.retrying = false;
    double elapsed = std::chrono::duration<double>(now - sample_time_).count();
    if (elapsed >= 1.0) {
      // The count falls when a transfer restarts from 0; the unsigned difference would wrap, so a
      // fall counts as no gain.
      double gained = count > sample_count_ ? static_cast<double>(count - sample_count_) : 0.0;
      double rate = gained / elapsed;
      // From 0 the rate is taken whole, later it weighs 30%: a speed of 10 MB/s and a rate of 20
      // give 13.
      s.speed = s.speed == 0 ? rate : 0.7 * s.speed + 0.3 * rate;
      sample_time_ = now;
      sample_count_ = count;
    }
  });
  // Only the report is skipped; the status already holds the new count.
  if (phase == Phase::transferring && last_report_ &&
      now - *last_report_ < std::chrono::milliseconds(100))
    return;
  last_report_ = now;
  if (reporter_) reporter_(snap, status_.flags);
}

std::string progress_text(const StatusSnapshot& s) {
  return fmt::format("{} {}: {} of {} MB", state_name(s.state), s.name, s.done / 1'000'000,
                     s.total / 1'000'000);
}

void CliReporter::operator()(const StatusSnapshot& s, DownloadFlags& flags) {
  auto draw = [&] {
    if (terminal_) err_ << fmt::format("\r{:<79}", progress_text(s)) << std::flush;
  };
  switch (s.state) {
    case DownloadState::downloading:
    case DownloadState::checking:
      failures_ = 0;
      draw();
      break;
    case DownloadState::failed:
      // With `retrying` set the snapshot repeats a failure that was already counted.
      if (!s.will_retry || s.retrying) break;
      if (++failures_ >= kTriesInARow) {
        flags.pause_requested = true;
        break;
      }
      if (terminal_) err_ << "\r" << std::string(79, ' ') << "\r";
      err_ << (s.error ? render_download_error(*s.error) : std::string()) << " (trying again)\n"
           << std::flush;
      break;
    default:
      draw();
      break;
  }
}

}  // namespace zelvor
