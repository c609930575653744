#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "score/score.h"

namespace zelvor {

enum class Reference { not_asked, missing, scored };

struct BenchRow {
  std::string file;
  double audio_s = 0;
  double seconds = 0;
  double x_real_time = 0;
  std::string transcript_sha256;
  Reference reference = Reference::not_asked;
  Score score;  // when scored
};

struct BenchTotals {
  uint64_t rows = 0;
  double audio_s = 0;
  double seconds = 0;
  uint64_t scored = 0;
  uint64_t identical = 0;
  uint64_t words = 0;
  uint64_t word_errors = 0;
  uint64_t char_edits = 0;
  uint64_t failed = 0;

  void add(const BenchRow& row);
  double wer() const;  // 0 without words
};

struct BenchHeader {
  std::string model;
  std::string backend;
  std::string compiler;
  int32_t threads = 0;
};

// "m:ss" below an hour, "h:mm:ss" from an hour on, the seconds rounded half away from zero.
std::string bench_duration(double seconds);

// The six header lines of the table.
std::string bench_table_header(const BenchHeader& header);
// One file's line.
std::string bench_table_row(const BenchRow& row);
// The totals line, and the reference summary when any row was scored.
std::string bench_table_totals(const BenchTotals& totals);

// The JSON report: two-space indentation, keys sorted, numbers as JSON reals.
std::string bench_json_report(const BenchHeader& header, const std::vector<BenchRow>& rows,
                              const BenchTotals& totals);

}  // namespace zelvor
