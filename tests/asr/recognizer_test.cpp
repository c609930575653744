/*
 * Runs the recognizer on a tiny model and checks creation, thread and lane counts, refusals and
 * the result of a single window. Transcription reports through the callback collect, which stores
 * what it gets in a Collected, so the tests look at the results after the call has returned. Each
 * recognizer is freed while the model it was made from is still alive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/asr/recognizer_state.h"
#include "engine/platform/cpu_topology.h"
#include "tiny_model.h"
#include "zelvor/recognizer.h"

namespace zelvor {
namespace {

struct Collected {
  std::vector<WindowResult> results;
  std::vector<std::vector<Token>> tokens;
  int stop_after = -1;
};

// Copies the tokens during the callback and nulls the stored pointer, so no check reads a buffer
// it does not own. With stop_after at 0 the first window already returns 1; with -1 no window
// does.
int collect(void* user, const WindowResult* r) {
  auto* c = static_cast<Collected*>(user);
  c->results.push_back(*r);
  c->tokens.emplace_back(r->tokens, r->tokens + r->token_count);
  c->results.back().tokens = nullptr;
  return c->stop_after >= 0 && int(c->results.size()) > c->stop_after ? 1 : 0;
}

TEST(Recognizer, NewAndThreads) {
  auto model = test::tiny_model();
  ASSERT_TRUE(model);
  Recognizer* r = recognizer_new(model.get(), 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(recognizer_threads(r), 3);
  recognizer_free(r);
  // A count far past the machine is lowered, not honoured until memory runs out.
  r = recognizer_new(model.get(), 100000);
  ASSERT_TRUE(r);
  EXPECT_EQ(recognizer_threads(r), cpu_thread_limit());
  recognizer_free(r);
  // A null model gives no recognizer, and freeing null must do no harm.
  EXPECT_EQ(recognizer_new(nullptr, 1), nullptr);
  recognizer_free(nullptr);
}

TEST(Recognizer, LanesFromThreadCount) {
  auto model = test::tiny_model();
  // The pairs fit one lane per four threads, at least one and at most 16: 7 / 4 gives 1, while 100
  // / 4 = 25 is held to 16.
  for (auto [threads, lanes] : {std::pair{7, 1}, {8, 2}, {16, 4}, {100, 16}}) {
    Recognizer* r = recognizer_new(model.get(), threads);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lane_count, lanes) << threads;
    // An explicit count is never timed against another.
    EXPECT_EQ(r->calibration_left, 0);
    recognizer_free(r);
  }
}

TEST(Recognizer, DiarizerModelGivesNone) {
  auto model = test::open_model(zvm::make_diarizer(*zvm::diarizer_preset("tiny-diarizer"), 1, "d"));
  ASSERT_TRUE(model);
  EXPECT_EQ(recognizer_new(model.get(), 1), nullptr);
}

TEST(Recognizer, RefusesWhatItMust) {
  auto model = test::tiny_model();
  Recognizer* r = recognizer_new(model.get(), 1);
  Collected c;
  std::vector<float> x(16000, 0.0f);
  AudioSource s = audio_source_from_samples(x.data(), 0);
  EXPECT_EQ(recognizer_transcribe(r, &s, nullptr, collect, &c), 0);
  EXPECT_TRUE(c.results.empty());
  s.total = -1;
  EXPECT_EQ(recognizer_transcribe(r, &s, nullptr, collect, &c), -1);
  // The source is made valid again, so that only the window length can cause the next refusal.
  s = audio_source_from_samples(x.data(), x.size());
  TranscribeOptions o;
  o.window_seconds = 0.5;
  EXPECT_EQ(recognizer_transcribe(r, &s, &o, collect, &c), -1);
  EXPECT_TRUE(c.results.empty());
  recognizer_free(r);
}

TEST(Recognizer, OneWindowResult) {
  auto model = test::tiny_model();
  Recognizer* r = recognizer_new(model.get(), 2);
  const std::vector<float> x = test::speechlike(12, 3);
  const AudioSource s = audio_source_from_samples(x.data(), x.size());
  Collected c;
  ASSERT_EQ(recognizer_transcribe(r, &s, nullptr, collect, &c), 0);
  ASSERT_EQ(c.results.size(), 1u);
  const WindowResult& w = c.results[0];
  EXPECT_EQ(w.index, 0u);
  EXPECT_EQ(w.count, 1u);
  EXPECT_EQ(w.first_sample, 0);
  EXPECT_EQ(w.end_sample, int64_t(x.size()));
  EXPECT_EQ(w.done_samples, x.size());
  EXPECT_EQ(w.total_samples, x.size());
  EXPECT_EQ(w.start_frame, 0);
  EXPECT_EQ(w.provisional, 0);
  EXPECT_GT(w.token_count, 0);
  // Neighbouring tokens may share a frame, but time must not run backwards.
  for (int i = 1; i < w.token_count; ++i) {
    EXPECT_LE(c.tokens[0][size_t(i - 1)].frame, c.tokens[0][size_t(i)].frame);
  }
  recognizer_free(r);
}

}  // namespace
}  // namespace zelvor
