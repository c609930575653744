#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The last component of a path when it is an ordinary file or folder name (not empty,
// ".", ".." or a root), byte for byte: for building other paths from it.
std::optional<std::string> raw_file_name(std::string_view path);

// The same name as text to show, with ill-formed UTF-8 replaced.
std::optional<std::string> ordinary_file_name(std::string_view path);

// How messages and progress name an input: its ordinary file name, else the path as given.
std::string display_name(std::string_view path);

}  // namespace zelvor
