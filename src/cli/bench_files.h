#pragma once
#include <string>
#include <vector>

namespace zelvor {

// Expands bench PATHs: a folder gives its audio and video files (by extension, not
// recursively, sorted by path); anything else is kept as given. Returns false with the
// message when a folder cannot be listed or holds no such file.
bool expand_bench_paths(const std::vector<std::string>& paths, std::vector<std::string>& files,
                        std::string& error);

// Whether a file name's extension (after the last dot, a leading dot not counting) is one
// bench reads from folders.
bool has_media_extension(std::string_view name);

}  // namespace zelvor
