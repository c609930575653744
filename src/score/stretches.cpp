/*
 * Aligns two word sequences by edit distance and reports the runs that differ. Equal words at both
 * ends come off first, then a table keeps one byte per cell with the edit chosen there. A walk
 * from the last cell back to the origin joins neighbouring edits into stretches, which come out
 * last to first, so the list is reversed at the end.
 */
#include "score/stretches.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace zelvor {

namespace {

enum Op : uint8_t { kMatch, kSubstitute, kInsert, kDelete };

}  // namespace

Stretches find_stretches(const std::vector<std::string_view>& a,
                         const std::vector<std::string_view>& b) {
  Stretches out;
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // Bounded by what the prefix left, so the two ends cannot overlap: for "x x" against "x", p is
  // 1, s stays 0 and the middle is one word of a.
  size_t s = 0;
  while (s < std::min(a.size(), b.size()) - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  const size_t m = a.size() - p - s, n = b.size() - p - s;
  if (m == 0 && n == 0) return out;
  const std::string_view* A = a.data() + p;  // A[i - 1] is the i-th middle word
  const std::string_view* B = b.data() + p;

  const size_t width = n + 1;
  if (m + 1 > std::numeric_limits<size_t>::max() / width) throw std::bad_alloc();
  std::vector<uint8_t> ops((m + 1) * width);
  out.table_bytes = ops.size();
  // Distances of the previous and the current row only.
  std::vector<uint64_t> up_row(width), row(width);
  for (size_t j = 0; j <= n; ++j) {
    up_row[j] = j;
    // Row 0 holds inserts and column 0 deletes, so the walk back cannot step below zero.
    ops[j] = kInsert;
  }
  for (size_t i = 1; i <= m; ++i) {
    row[0] = i;
    ops[i * width] = kDelete;
    for (size_t j = 1; j <= n; ++j) {
      const uint64_t diag = up_row[j - 1], up = up_row[j], left = row[j - 1];
      uint8_t op;
      if (A[i - 1] == B[j - 1]) {
        op = kMatch;
        row[j] = diag;
      } else if (up >= diag && left >= diag) {
        // Ties go to the diagonal first, then to a delete before an insert.
        op = kSubstitute;
        row[j] = diag + 1;
      } else if (left < up) {
        op = kInsert;
        row[j] = left + 1;
      } else {
        op = kDelete;
        row[j] = up + 1;
      }
      ops[i * width + j] = op;
    }
    std::swap(up_row, row);
  }

  // Walk back; runs of edits between matches are the stretches.
  size_t i = m, j = n;
  bool open = false;
  size_t end_i = 0, end_j = 0;
  while (i > 0 || j > 0) {
    const uint8_t op = ops[i * width + j];
    if (op == kMatch) {
      // The matched word i is the one before the stretch, so i is also its 0-based start: "x b y"
      // against "z b w" yields [2, 3), then [0, 1) after the loop.
      if (open) out.list.push_back(Stretch{i + p, end_i + p, j + p, end_j + p});
      open = false;
    } else if (!open) {
      open = true;
      end_i = i;
      end_j = j;
    }
    switch (op) {
      case kMatch:
      case kSubstitute: --i; --j; break;
      case kDelete: --i; break;
      case kInsert: --j; break;
    }
  }
  if (open) out.list.push_back(Stretch{p, end_i + p, p, end_j + p});
  std::reverse(out.list.begin(), out.list.end());
  return out;
}

}  // namespace zelvor
