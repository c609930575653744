#pragma once
// Files of the shared data folder, which the desktop application, another download or a
// mistaken link may hold: reads never block on a pipe nor follow a link, and rewrites never
// leave half a file behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The whole content of a regular file; none when it is missing, unreadable, a symbolic link
// or anything else but a regular file.
std::optional<std::string> read_plain_file(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`,
// so that readers see the old content or the new, never a part. Returns 0 or the errno of
// the step that failed (the new file is then removed).
int replace_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, repeating interrupted and short writes; false with errno set.
bool write_all(int fd, std::string_view bytes);

}  // namespace zelvor
