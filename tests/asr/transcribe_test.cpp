/*
 * Runs whole transcriptions of generated audio and checks what reaches the result callback. Each
 * run passes an Outcome through the callback's user pointer; collect fills it, and expect_same
 * compares two of them window by window. The sources are plain sample arrays, a reader that fails
 * part way, and one that reveals its length bit by bit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tiny_model.h"
#include "zelvor/recognizer.h"

namespace zelvor {
namespace {

// results[i] and tokens[i] belong to the same window, so both vectors must grow together. A
// negative stop_after lets the run go to its end.
struct Outcome {
  std::vector<WindowResult> results;
  std::vector<std::vector<Token>> tokens;
  int stop_after = -1;
};

int collect(void* user, const WindowResult* r) {
  auto* c = static_cast<Outcome*>(user);
  c->results.push_back(*r);
  // The tokens get a vector of their own below, so the saved result keeps no pointer into memory
  // that belongs to the caller of the callback.
  c->results.back().tokens = nullptr;
  c->tokens.emplace_back(r->tokens, r->tokens + r->token_count);
  // Nonzero asks for a stop: with stop_after = 2 the first result returns 0 and the second returns
  // 1.
  return c->stop_after >= 0 && int(c->results.size()) >= c->stop_after ? 1 : 0;
}

// Makes a recognizer for this one run and frees it before returning; the Outcome holds copies, so
// it stays valid. A nonzero return code fails the test even when the caller asks for it through
// result.
Outcome transcribe(const Model* model, int threads, const std::vector<float>& x,
               const TranscribeOptions* o = nullptr, int* result = nullptr) {
  Recognizer* r = recognizer_new(model, threads);
  Outcome run;
  const AudioSource s = audio_source_from_samples(x.data(), x.size());
  const int rc = recognizer_transcribe(r, &s, o, collect, &run);
  if (result) *result = rc;
  EXPECT_EQ(rc, 0);
  recognizer_free(r);
  return run;
}

void expect_same(const Outcome& a, const Outcome& b) {
  // The size checks are ASSERTs because the loops below index both sides by a's sizes.
  ASSERT_EQ(a.results.size(), b.results.size());
  for (size_t i = 0; i < a.results.size(); ++i) {
    EXPECT_EQ(a.results[i].first_sample, b.results[i].first_sample);
    EXPECT_EQ(a.results[i].end_sample, b.results[i].end_sample);
    EXPECT_EQ(a.results[i].recovered, b.results[i].recovered);
    ASSERT_EQ(a.tokens[i].size(), b.tokens[i].size()) << "window " << i;
    for (size_t j = 0; j < a.tokens[i].size(); ++j) {
      EXPECT_EQ(a.tokens[i][j].piece, b.tokens[i][j].piece);
      EXPECT_EQ(a.tokens[i][j].frame, b.tokens[i][j].frame);
      EXPECT_EQ(a.tokens[i][j].frames, b.tokens[i][j].frames);
    }
  }
}

TEST(Transcribe, SameTokensForEveryThreadCountAndLanes) {
  auto model = test::tiny_model();
  ASSERT_TRUE(model);
  const std::vector<float> x = test::speechlike(180, 11);
  const Outcome one = transcribe(model.get(), 1, x);
  // These lower bounds keep the comparison below from passing on empty or nearly empty output.
  ASSERT_GT(one.results.size(), 3u);
  size_t tokens = 0;
  for (const auto& t : one.tokens) tokens += t.size();
  EXPECT_GT(tokens, 100u);
  // Progress adds up to the total.
  EXPECT_EQ(one.results.back().done_samples, one.results.back().total_samples);
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    expect_same(one, transcribe(model.get(), threads, x));
  }
}

TEST(Transcribe, StopRequestedByCallback) {
  auto model = test::tiny_model();
  const std::vector<float> x = test::speechlike(100, 12);
  for (int threads : {1, 8}) {
    Recognizer* r = recognizer_new(model.get(), threads);
    Outcome run;
    run.stop_after = 2;
    const AudioSource s = audio_source_from_samples(x.data(), x.size());
    EXPECT_EQ(recognizer_transcribe(r, &s, nullptr, collect, &run), 1);
    // Exactly two, also with 8 threads: no further window may be delivered once the callback has
    // asked for the stop.
    EXPECT_EQ(run.results.size(), 2u);
    recognizer_free(r);
  }
}

struct Failing {
  const std::vector<float>* x;
  int64_t fail_from;
};

int failing_read(void* user, int64_t first, float* dst, uint64_t count) {
  auto* f = static_cast<Failing*>(user);
  // Judged by the end of the read: with fail_from = 200000, a read of 10000 samples from 190000
  // still works, and one of 10001 fails.
  if (first + int64_t(count) > f->fail_from) return 5;
  std::copy(f->x->begin() + first, f->x->begin() + first + int64_t(count), dst);
  return 0;
}

TEST(Transcribe, FailingReaderFails) {
  auto model = test::tiny_model();
  const std::vector<float> x = test::speechlike(40, 13);
  Failing f{&x, 200000};
  AudioSource s;
  s.total = int64_t(x.size());
  s.read = failing_read;
  s.user = &f;
  Recognizer* r = recognizer_new(model.get(), 2);
  Outcome run;
  // The caller sees -1, not the 5 that the reader returned.
  EXPECT_EQ(recognizer_transcribe(r, &s, nullptr, collect, &run), -1);
  recognizer_free(r);
}

TEST(Transcribe, SilenceGivesNoWindow) {
  auto model = test::tiny_model();
  // 40 s of zeros. transcribe also expects a return code of 0, so finding nothing to transcribe
  // counts as success.
  const std::vector<float> x(640000, 0.0f);
  const Outcome run = transcribe(model.get(), 2, x);
  EXPECT_TRUE(run.results.empty());
}

// A source of unknown length that reveals its samples a block at a time.
struct Trickle {
  const std::vector<float>* x;
  int64_t shown = 0;
  int reads_beyond = 0;
};

int trickle_read(void* user, int64_t first, float* dst, uint64_t count) {
  auto* t = static_cast<Trickle*>(user);
  // A read past what was announced is counted but still served, so the run goes on and the test
  // checks the count at the end.
  if (first + int64_t(count) > t->shown) ++t->reads_beyond;
  std::copy(t->x->begin() + first, t->x->begin() + first + int64_t(count), dst);
  return 0;
}

int64_t trickle_available(void* user, int64_t wanted) {
  auto* t = static_cast<Trickle*>(user);
  // Grows by at least 100000 samples a call, or up to wanted if that is more: from 100000 shown,
  // wanted = 250000 gives 250000. The result is below wanted only when the samples have run out.
  t->shown = std::min<int64_t>(std::max(t->shown + 100000, wanted), int64_t(t->x->size()));
  return t->shown;
}

TEST(Transcribe, UnknownLengthDeliversProvisionalThenFinal) {
  auto model = test::tiny_model();
  const std::vector<float> x = test::speechlike(100, 14);
  const Outcome known = transcribe(model.get(), 2, x);
  for (int recover : {1, 0}) {
    SCOPED_TRACE(recover);
    Trickle t{&x};
    AudioSource s;
    s.total = -1;
    s.read = trickle_read;
    s.available = trickle_available;
    s.user = &t;
    TranscribeOptions o;
    o.recover_gaps = recover;
    Recognizer* r = recognizer_new(model.get(), 2);
    Outcome run;
    ASSERT_EQ(recognizer_transcribe(r, &s, &o, collect, &run), 0);
    recognizer_free(r);
    EXPECT_EQ(t.reads_beyond, 0);
    Outcome final;
    for (size_t i = 0; i < run.results.size(); ++i) {
      // With no known length there is nothing to count towards, so both totals stay 0 in
      // provisional and final results alike.
      EXPECT_EQ(run.results[i].count, 0u);
      EXPECT_EQ(run.results[i].total_samples, 0u);
      if (run.results[i].provisional) continue;
      final.results.push_back(run.results[i]);
      final.tokens.push_back(run.tokens[i]);
    }
    const size_t provisional = run.results.size() - final.results.size();
    // With recovery on, there are as many provisional results as final ones; with it off, every
    // result is final at once.
    EXPECT_EQ(provisional, recover ? final.results.size() : 0u);
    if (recover) expect_same(known, final);
  }
}

}  // namespace
}  // namespace zelvor
