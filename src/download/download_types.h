#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zelvor {

// One catalog file to fetch.
struct DownloadRequest {
  std::string name;  // the catalog id of the model the file belongs to
  std::string url;
  std::filesystem::path part_path;
  std::filesystem::path dest_path;
  std::string sha256;
  uint64_t size = 0;
};

// A failure as a message key of the catalog, the server's authority and an English detail.
struct DownloadError {
  std::string key;
  std::string host;
  std::string detail;
  bool transient = false;
};

// The text a user sees: the catalog text with {host} filled and the detail in parentheses.
std::string render_download_error(const DownloadError& error);

enum class DownloadState { downloading, checking, done, paused, cancelled, failed };
const char* state_name(DownloadState state);

struct StatusSnapshot {
  std::string name;
  std::string host;
  DownloadState state = DownloadState::downloading;
  uint64_t done = 0;
  uint64_t total = 0;
  double speed = 0;
  std::optional<DownloadError> error;
  bool will_retry = false;
  bool retrying = false;
};

// Written by the caller (or the reporter), read by the worker between chunks and while waiting.
struct DownloadFlags {
  std::atomic<bool> pause_requested{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> retry_now{false};
};

// Called with a snapshot, outside the status lock, on the worker's thread.
using Reporter = std::function<void(const StatusSnapshot&, DownloadFlags&)>;

// The status record shared by the worker, the reporter and the caller.
class DownloadStatus {
 public:
  DownloadStatus(const DownloadRequest& request);
  StatusSnapshot snapshot() const;
  // Applies `change` under the lock and returns the snapshot after it.
  template <typename Change>
  StatusSnapshot update(Change change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(data_);
    return data_;
  }
  DownloadFlags flags;

 private:
  mutable std::mutex lock_;
  StatusSnapshot data_;
};

}  // namespace zelvor
