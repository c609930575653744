// Captions for long transcripts: the time should grow in step with the number of words.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "format/captions.h"

namespace {

// Sentences of 5 to 16 English words at a speaking pace, with an occasional pause.
zelvor::Transcript synthetic_transcript(int64_t words) {
  // The 16 entries match the modulus that picks a word below; change both together. One entry ends
  // in a full stop that does not end a sentence.
  static const char* vocabulary[] = {"the", "river", "and", "we", "walked", "along", "quietly", "to",
                                     "going", "have", "Mr.", "Smith", "because", "it", "was", "morning"};
  zelvor::Transcript t;
  t.file = "long.wav";
  t.model = "parakeet-tdt-0.6b-v2";
  double at = 0;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same transcript on every
  // run.
  uint32_t state = 12345;
  for (int64_t made = 0; made < words;) {
    zelvor::Sentence s;
    state = state * 1103515245 + 12345;
    int64_t length = 5 + (state >> 16) % 12;
    // The word limit can cut the last sentence short, which then gets no closing full stop. The
    // outer test guarantees at least one word, so front() and back() below are valid.
    for (int64_t i = 0; i < length && made < words; ++i, ++made) {
      state = state * 1103515245 + 12345;
      std::string w = vocabulary[(state >> 16) % 16];
      if (i == length - 1) w += ".";
      // Word lengths run from 0.15 to 0.54 s.
      double d = 0.15 + ((state >> 8) % 40) / 100.0;
      s.words.push_back({w, at, at + d});
      s.text += (i ? " " : "") + w;
      at += d + ((state >> 4) % 50 == 0 ? 1.2 : 0.02);
    }
    s.start = s.words.front().start;
    s.end = s.words.back().end;
    t.sentences.push_back(std::move(s));
  }
  t.duration = at + 1;
  return t;
}

void BM_BuildCaptions(benchmark::State& state) {
  zelvor::Transcript t = synthetic_transcript(state.range(0));
  size_t captions = 0;
  for (auto _ : state) {
    zelvor::CaptionList list = zelvor::build_captions(t);
    captions = list.captions.size();
    benchmark::DoNotOptimize(list);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Items are words, so a steady items-per-second figure from 1,000 to 1,000,000 words means
  // linear growth.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["captions"] = double(captions);
  // The peak belongs to the process and never falls, so a small size run after a large one would
  // show the large one's figure.
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
}

BENCHMARK(BM_BuildCaptions)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
