/*
 * Turns download errors and states into text and keeps the status record that several threads
 * read.
 */
#include "download/download_types.h"

#include <fstream>

#include "download/model_url.h"
#include "strings/messages.h"

namespace zelvor {

std::string render_download_error(const DownloadError& error) {
  return message_with_detail(error.key, {{"host", error.host}}, error.detail);
}

const char* state_name(DownloadState state) {
  switch (state) {
    case DownloadState::downloading: return "downloading";
    case DownloadState::checking: return "checking";
    case DownloadState::done: return "done";
    case DownloadState::paused: return "paused";
    case DownloadState::cancelled: return "cancelled";
    case DownloadState::failed: return "failed";
  }
  return "?";
}

// Progress starts from what the part file already holds: 300 bytes of 1000 show as 300 done. A
// missing file counts as 0, and one that is too long is capped at the full size.
DownloadStatus::DownloadStatus(const DownloadRequest& request) {
  data_.name = request.name;
  data_.host = url_authority(request.url);
  data_.total = request.size;
  std::error_code ec;
  uint64_t have = std::filesystem::file_size(request.part_path, ec);
  data_.done = ec ? 0 : std::min(have, request.size);
}

// Returns a copy made under the lock, so the caller can read it while the worker goes on.
StatusSnapshot DownloadStatus::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return data_;
}

}  // namespace zelvor
