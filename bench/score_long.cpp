// Scoring two 10,000-word texts that differ in a few places: time, and the size of the edit
// table, which covers only the middle between the first and the last difference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "score/score.h"
#include "score/score_words.h"
#include "score/stretches.h"

namespace {

constexpr int kWords = 10000;

// The positions must be ascending, distinct and below kWords. Only the next one is compared, so a
// position out of order would never match and would block all those after it.
std::string text_with_changes(const std::vector<int>& changed) {
  std::string out;
  size_t next = 0;
  for (int k = 0; k < kWords; ++k) {
    if (next < changed.size() && changed[next] == k) {
      out += "Changed, ";
      ++next;
    } else {
      // Words repeat every 997 positions, so word 997 is word0 again and each text holds about ten
      // copies of most words.
      out += "word" + std::to_string(k % 997) + " ";
    }
  }
  return out;
}

void run(benchmark::State& state, const std::vector<int>& changed) {
  const std::string reference = text_with_changes({});
  const std::string hypothesis = text_with_changes(changed);
  for (auto _ : state) benchmark::DoNotOptimize(zelvor::score_texts(reference, hypothesis));
  // The stretches are found again outside the timed loop, only to report the table's size.
  const auto a = zelvor::raw_words(reference), b = zelvor::raw_words(hypothesis);
  zelvor::Stretches s = zelvor::find_stretches(a, b);
  state.counters["table_bytes"] = static_cast<double>(s.table_bytes);
  state.counters["stretches"] = static_cast<double>(s.list.size());
  state.counters["char_edits"] = static_cast<double>(zelvor::score_texts(reference, hypothesis).char_edits);
}

// The differences span 11 words, 5000 to 5010, so the table stays small.
void BM_ScoreChangesNearby(benchmark::State& state) { run(state, {5000, 5003, 5010}); }
// The same number of changes now spans 9,801 words.
void BM_ScoreChangesSpread(benchmark::State& state) { run(state, {100, 5000, 9900}); }
// With the first and last words changed, no equal start or end can be trimmed and the middle is
// the whole text.
void BM_ScoreChangesAtBothEnds(benchmark::State& state) { run(state, {0, 5000, 9999}); }
void BM_ScoreEqual(benchmark::State& state) { run(state, {}); }

}  // namespace

BENCHMARK(BM_ScoreEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreChangesNearby)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreChangesSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreChangesAtBothEnds)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
