/*
 * Turns an input path and the output option into the place a transcript is written.
 * choose_destination takes the stem from file_stem, settles on standard output, an exact path or a
 * folder, and for a folder picks an unused name through free_name or claim_free_name. Folder
 * creation errors are dropped here, so they surface only when the file is written.
 */
#include "cli/destination.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/display_name.h"

namespace zelvor {

namespace fs = std::filesystem;

std::optional<std::string> file_stem(std::string_view path) {
  std::optional<std::string> name = raw_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // "a.tar.gz" gives "a.tar"; ".env" has its only dot at index 0 and stays whole.
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

fs::path free_name(const fs::path& folder, std::string_view stem, std::string_view format) {
  std::error_code ec;
  fs::path candidate = folder / fmt::format("{}.{}", stem, format);
  // A name that cannot be looked up (too long, a folder that cannot be searched) stays that
  // way with any counter: the write reports why, where counting on would never end.
  for (int n = 2;; n++) {
    // symlink_status does not follow links, so a dangling link counts as taken, just as O_EXCL
    // treats it in claim_free_name.
    fs::file_type type = fs::symlink_status(candidate, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) return candidate;
    candidate = folder / fmt::format("{} ({}).{}", stem, n, format);
  }
}

fs::path claim_free_name(const fs::path& folder, std::string_view stem, std::string_view format,
                         bool& made) {
  fs::path candidate = free_name(folder, stem, format);
  // Bounded, as an entry may come and go between the look and the making.
  for (int tries = 0; tries < 1000; ++tries) {
    // O_EXCL makes the look and the making one step: of two runs after the same name, one gets
    // EEXIST and moves on.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      made = true;
      return candidate;
    }
    if (errno != EEXIST) break;
    candidate = free_name(folder, stem, format);
  }
  made = false;
  return candidate;
}

namespace {

bool ends_with_separator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

fs::path folder_of(std::string_view input) {
  fs::path parent = fs::path(input).parent_path();
  // A bare "talk.wav" has an empty parent, which means the current folder.
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::optional<fs::path> choose_destination(const std::optional<std::string>& output,
                                           size_t file_count, std::string_view input,
                                           std::string_view format, bool* claimed) {
  std::string stem = file_stem(input).value_or("transcript");
  if (claimed) *claimed = false;
  auto name_in = [&](const fs::path& folder) {
    return claimed ? claim_free_name(folder, stem, format, *claimed)
                   : free_name(folder, stem, format);
  };
  if (!output) {
    if (file_count == 1) return std::nullopt;
    return name_in(folder_of(input));
  }
  std::error_code ec;
  bool is_folder = fs::is_directory(*output, ec);
  // An exact path is returned unclaimed even if a file exists there. "out/" goes on as a folder,
  // existing or not.
  if (file_count == 1 && !is_folder && !ends_with_separator(*output)) return fs::path(*output);
  fs::create_directories(*output, ec);
  return name_in(*output);
}

}  // namespace zelvor
