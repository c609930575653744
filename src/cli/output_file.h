#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvor {

// Writes one transcript to path, false with "couldn't write {path}: {reason}" in error.
// claimed: the file is the empty one claim_free_name made for this write, and is taken away
// again when the write fails. A regular file that was there (named directly or by a link) is
// replaced only by a whole transcript, keeping its owner and permissions; anything else there
// (a device, a pipe, a file of several hard links) is written in place.
bool write_output_file(const std::filesystem::path& path, std::string_view text, bool claimed,
                       std::string& error);

}  // namespace zelvor
