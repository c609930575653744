// The tiny preset behaves like a speech model on the recognizer: it emits a token every few
// encoder frames where there is sound, and its voice detector leaves silence undecoded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "zelvor/recognizer.h"
#include "zvm/presets.h"
#include "zvm/random_fill.h"

namespace zelvor {
namespace {

struct Tally {
  int64_t tokens = 0;
  int64_t samples = 0;
};

int count(void* user, const WindowResult* r) {
  auto* t = static_cast<Tally*>(user);
  t->tokens += r->token_count;
  t->samples += r->end_sample - r->first_sample;
  return 0;
}

// Noise under a syllable-rate envelope (4 per second), at a speaking level.
std::vector<float> babble(double seconds) {
  zvm::Rng rng(11);
  std::vector<float> s(size_t(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) {
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * double(i) / 16000);
    s[i] = float(0.1 * envelope * rng.uniform());
  }
  return s;
}

Tally transcribe(const Model* m, const std::vector<float>& samples) {
  Recognizer* r = recognizer_new(m, 1);
  EXPECT_NE(r, nullptr);
  AudioSource source = audio_source_from_samples(samples.data(), samples.size());
  Tally t;
  EXPECT_EQ(recognizer_transcribe(r, &source, nullptr, count, &t), 0);
  recognizer_free(r);
  return t;
}

TEST(TinyPreset, SpeechLikeTokenRate) {
  Model* m = test::open_written(zvm::make_recognizer(*zvm::recognizer_preset("tiny"), 1, "tiny"));
  ASSERT_NE(m, nullptr);
  Tally sound = transcribe(m, babble(20));
  double frames = double(sound.samples) / (8 * 160);
  ASSERT_GT(frames, 200);  // the detector let the sound through
  ASSERT_GT(sound.tokens, 0);
  double frames_per_token = frames / double(sound.tokens);
  RecordProperty("frames_per_token", std::to_string(frames_per_token));
  EXPECT_GE(frames_per_token, 2.0);
  EXPECT_LE(frames_per_token, 8.0);

  Tally silence = transcribe(m, std::vector<float>(16000 * 20, 0.0f));
  EXPECT_EQ(silence.samples, 0);
  EXPECT_EQ(silence.tokens, 0);
  model_close(m);
}

}  // namespace
}  // namespace zelvor
