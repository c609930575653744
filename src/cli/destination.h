#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The stem of a path's last component: the name without its last extension, where a name
// whose only dot is its first character is kept whole; nullopt when the path has no ordinary
// last component. It keeps the name's own bytes, so that paths built from it name files
// beside the input even when the name is not valid UTF-8.
std::optional<std::string> file_stem(std::string_view path);

// "{stem}.{format}" in folder, or "{stem} ({n}).{format}" with n = 2, 3, ... until no entry of
// that name exists. Never names an existing entry.
std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view stem,
                                std::string_view format);

// Like free_name, and makes the name as a new empty file so that no other run takes it too;
// made tells whether it did. A name taken between the look and the making gives way to the
// next one; any other failure to make it is left for the write to report.
std::filesystem::path claim_free_name(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view format, bool& made);

// Where one input's transcript goes: nullopt for standard output, otherwise the file to
// write. A folder it names is created with its parents first (a failure there shows up as the
// write's failure). With claimed given, a free name is made as claim_free_name does, and
// claimed tells whether it was.
std::optional<std::filesystem::path> choose_destination(const std::optional<std::string>& output,
                                                        size_t file_count,
                                                        std::string_view input,
                                                        std::string_view format,
                                                        bool* claimed = nullptr);

}  // namespace zelvor
