#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "download/download_types.h"
#include "download/progress.h"

namespace zelvor {

enum class WaitEnd { elapsed, retry_now, paused, cancelled };

// Waits between attempts; the flags may end the wait early.
using Waiter = std::function<WaitEnd(double seconds, DownloadFlags& flags)>;

// Sleeps in steps of 100 ms, looking at the flags after each.
WaitEnd wait_polling(double seconds, DownloadFlags& flags);

// The next pause after a wait: twice the wait, but 30 s once that passes 29 s.
double next_pause(double wait);

// Runs one download to its end: resumes the partial file, tries again after transient
// errors, verifies the digest and renames into place. The final state and error are in
// `status`; the destination is returned on success.
std::optional<std::filesystem::path> run_download(const DownloadRequest& request,
                                                  DownloadStatus& status, const Reporter& reporter,
                                                  const Waiter& waiter = wait_polling,
                                                  SteadyClock clock = {});

}  // namespace zelvor
