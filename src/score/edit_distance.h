#pragma once
// Edit distance with unit costs, kept in one row of counters.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelvor {

// Substitutions, insertions and deletions turning a into b; items compared with ==.
template <typename A, typename B>
uint64_t edit_distance(const A& a_all, const B& b_all) {
  // A common prefix or suffix never takes part in a cheapest script: leave it out.
  size_t lo = 0, na = a_all.size(), nb = b_all.size();
  while (lo < na && lo < nb && a_all[lo] == b_all[lo]) ++lo;
  while (na > lo && nb > lo && a_all[na - 1] == b_all[nb - 1]) --na, --nb;
  const auto a = [&](size_t i) -> const auto& { return a_all[lo + i]; };
  const auto b = [&](size_t j) -> const auto& { return b_all[lo + j]; };
  const size_t m = na - lo, n = nb - lo;

  std::vector<uint64_t> row(n + 1);
  for (size_t j = 0; j <= n; ++j) row[j] = j;
  for (size_t i = 1; i <= m; ++i) {
    uint64_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= n; ++j) {
      uint64_t old = row[j];
      if (a(i - 1) == b(j - 1))
        row[j] = diagonal;
      else
        row[j] = 1 + std::min({diagonal, old, row[j - 1]});
      diagonal = old;
    }
  }
  return row[n];
}

}  // namespace zelvor
