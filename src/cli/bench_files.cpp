/*
 * Turns the paths given to bench into one flat list of files: a directory is replaced by its media
 * files, and any other path passes through untouched. The extension test decides only what a
 * directory contributes, so a file named outright is kept whatever its extension. Results are
 * appended in argument order, and the first directory that fails ends the expansion.
 */
#include "cli/bench_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "util/lower_case.h"

namespace zelvor {

namespace fs = std::filesystem;

bool has_media_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 20> extensions = {
      "mp3", "mp4", "m4a", "m4v", "mov", "wav", "aac", "aif", "caf", "ogg",
      "mkv", "wma", "wmv", "avi", "3gp", "amr", "aiff", "flac", "opus", "webm"};
  size_t dot = name.rfind('.');
  // Without the npos test, dot + 1 would wrap to 0 and a file called plain "mp3" would count as
  // having that extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool expand_bench_paths(const std::vector<std::string>& paths, std::vector<std::string>& files,
                        std::string& error) {
  for (const std::string& path : paths) {
    std::error_code ec;
    // is_directory is also false for a path that doesn't exist, so a missing path is passed on
    // rather than reported here.
    if (!fs::is_directory(path, ec)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> kept;
    fs::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (has_media_extension(it->path().filename().string())) kept.push_back(it->path().string());
    }
    // A failed increment ends the loop just as reaching the end does; only ec tells a complete
    // listing from a broken one.
    if (ec) {
      error = fmt::format("couldn't read {}: {}", path, ec.message());
      return false;
    }
    if (kept.empty()) {
      error = fmt::format("no audio or video in {}", path);
      return false;
    }
    // Directory iteration order is unspecified; sorting gives the same order on each run.
    std::sort(kept.begin(), kept.end());
    files.insert(files.end(), kept.begin(), kept.end());
  }
  return true;
}

}  // namespace zelvor
