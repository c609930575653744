#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "download/download_types.h"

namespace zelvor {

enum class AttemptEnd { complete, paused, cancelled, failed };

struct Attempt {
  AttemptEnd end = AttemptEnd::complete;
  std::optional<DownloadError> error;  // with `failed`
};

// One GET of the request's URL into the open partial file `fd`, from byte `offset` on
// (a Range request when it is not 0). `progress` gets the bytes present after each chunk.
Attempt transfer(const DownloadRequest& request, int fd, uint64_t offset, DownloadFlags& flags,
                 const std::function<void(uint64_t)>& progress);

// A file that cannot be created, sized, written, flushed or renamed: permanent, and
// "disk full" when the system says so.
DownloadError save_error(const DownloadRequest& request, const std::filesystem::path& path,
                         int error_number);

}  // namespace zelvor
