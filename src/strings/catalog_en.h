#pragma once
#include <string_view>

namespace zelvor {

// The English message catalog as compiled into the program: a JSON object of key -> text.
std::string_view catalog_en_json();

}  // namespace zelvor
