#pragma once
#include <string_view>

namespace zelvor {

// The usage text, ending with a line end.
std::string_view usage_text();

// What --version prints, without its line end.
std::string_view version_text();

}  // namespace zelvor
