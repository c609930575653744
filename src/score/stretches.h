#pragma once
// Where two word sequences differ: the stretches of an edit script between them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zelvor {

// Reference words [a0, a1) stand where the hypothesis has words [b0, b1).
struct Stretch {
  size_t a0, a1, b0, b1;
};

struct Stretches {
  std::vector<Stretch> list;  // in text order
  size_t table_bytes = 0;     // the edit table built for the middle after common ends
};

// Words compare byte for byte. The common prefix and suffix are set aside first, so the table
// covers only the differing middle.
Stretches find_stretches(const std::vector<std::string_view>& a,
                         const std::vector<std::string_view>& b);

}  // namespace zelvor
