/*
 * Extracts a path's last component, as raw bytes for building paths or as sanitized text for
 * showing. Each function builds on the one before it, so what counts as a name is decided in one
 * place.
 */
#include "cli/display_name.h"

#include <filesystem>

#include "util/utf8.h"

namespace zelvor {

std::optional<std::string> raw_file_name(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  // filename() is empty for "/" and for a path ending in a separator, such as "dir/".
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> ordinary_file_name(std::string_view path) {
  std::optional<std::string> name = raw_file_name(path);
  if (!name) return std::nullopt;
  return utf8_sanitize(*name);
}

std::string display_name(std::string_view path) {
  return ordinary_file_name(path).value_or(std::string(path));
}

}  // namespace zelvor
