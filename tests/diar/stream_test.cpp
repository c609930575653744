#include <gtest/gtest.h>

#include "../asr/tiny_model.h"
#include "diar_fixture.h"
#include "engine/diar/diarizer_state.h"
#include "engine/platform/cpu_topology.h"

namespace zelvor::test {
namespace {

const Model* shared_model() {
  static DiarModelPtr model = tiny_diarizer();
  return model.get();
}

// Output frames for `samples` samples of the tiny preset (hop 160, stack 8, upsample 1).
int64_t expected_frames(uint64_t samples) { return int64_t((samples / 160 + 7) / 8); }

// piece must be above zero, or the loop would not advance. Empty audio skips the loop and goes
// straight to finish.
FrameLog run(const std::vector<float>& audio, uint64_t piece, int threads) {
  DiarizerPtr d(diarizer_create(shared_model(), threads));
  FrameLog log;
  log.speakers = diarizer_speakers(shared_model());
  for (uint64_t at = 0; at < audio.size(); at += piece) {
    const uint64_t n = std::min<uint64_t>(piece, audio.size() - at);
    EXPECT_EQ(diarizer_push(d.get(), audio.data() + at, n, FrameLog::take, &log), 0);
  }
  EXPECT_EQ(diarizer_finish(d.get(), FrameLog::take, &log), 0);
  return log;
}

TEST(DiarizerModel, SpeakersOfEachKindOfModel) {
  EXPECT_EQ(diarizer_speakers(nullptr), 0u);
  EXPECT_EQ(diarizer_speakers(shared_model()), 4u);
  ModelPtr speech = tiny_model();
  ASSERT_TRUE(speech);
  EXPECT_EQ(diarizer_speakers(speech.get()), 0u);
  EXPECT_EQ(diarizer_create(speech.get(), 1), nullptr);
  EXPECT_EQ(diarizer_create(nullptr, 1), nullptr);
  // 160 samples per hop times a stack of 8, with no upsampling, is 1280.
  EXPECT_EQ(diarizer_frame_samples(shared_model()), 1280u);
}

// Long enough that the FIFO overflows and the cache is compressed several times.
TEST(DiarizerStream, SameProbabilitiesHoweverTheSamplesAreCut) {
  const std::vector<float> audio = speechlike(9.3, 5);
  const FrameLog whole = run(audio, audio.size(), 1);
  EXPECT_FALSE(whole.out_of_order);
  EXPECT_EQ(whole.frames(), expected_frames(audio.size()));
  // NaN fails both comparisons, so it is caught here too.
  for (float p : whole.probabilities) ASSERT_TRUE(p > 0.0f && p < 1.0f) << p;
  struct Cut {
    uint64_t piece;
    int threads;
  };
  // 1000 is not a multiple of the 160-sample hop, so these pieces end in the middle of one.
  for (const Cut cut : {Cut{1, 1}, Cut{1000, 1}, Cut{1000, 2}, Cut{audio.size(), 2}}) {
    const FrameLog other = run(audio, cut.piece, cut.threads);
    EXPECT_FALSE(other.out_of_order);
    // This must hold before memcmp, which reads the same number of bytes from both vectors.
    ASSERT_EQ(other.probabilities.size(), whole.probabilities.size());
    EXPECT_EQ(0, std::memcmp(other.probabilities.data(), whole.probabilities.data(),
                             whole.probabilities.size() * sizeof(float)))
        << "piece " << cut.piece << ", threads " << cut.threads;
  }
}

TEST(DiarizerModel, ThreadCountFarPastTheMachineIsLowered) {
  DiarizerPtr d(diarizer_create(shared_model(), 100000));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->threads, cpu_thread_limit());
}

TEST(DiarizerStream, ResetStartsAFreshStream) {
  const std::vector<float> audio = speechlike(4.0, 9);
  DiarizerPtr d(diarizer_create(shared_model(), 1));
  FrameLog first;
  first.speakers = 4;
  ASSERT_EQ(diarizer_push(d.get(), audio.data(), audio.size(), FrameLog::take, &first), 0);
  // The first stream is left unfinished, so whatever it still holds must be dropped here for the
  // second to match a new diarizer.
  diarizer_reset(d.get());
  FrameLog second;
  second.speakers = 4;
  ASSERT_EQ(diarizer_push(d.get(), audio.data(), audio.size(), FrameLog::take, &second), 0);
  ASSERT_EQ(diarizer_finish(d.get(), FrameLog::take, &second), 0);
  const FrameLog fresh = run(audio, audio.size(), 1);
  EXPECT_EQ(second.probabilities, fresh.probabilities);
}

TEST(DiarizerStream, PushOfNothingRunsNoStep) {
  DiarizerPtr d(diarizer_create(shared_model(), 1));
  FrameLog log;
  log.speakers = 4;
  EXPECT_EQ(diarizer_push(d.get(), nullptr, 0, FrameLog::take, &log), 0);
  EXPECT_EQ(log.calls, 0);
}

TEST(DiarizerStream, CallbackStopsThePushAtOnce) {
  const std::vector<float> audio = speechlike(8.0, 2);
  DiarizerPtr d(diarizer_create(shared_model(), 1));
  FrameLog log;
  log.speakers = 4;
  log.stop_after = 1;
  // The callback's 1 comes back as the result of the push.
  EXPECT_EQ(diarizer_push(d.get(), audio.data(), audio.size(), FrameLog::take, &log), 1);
  EXPECT_EQ(log.calls, 1);
  // The rest of the stream still comes, contiguous, when the caller goes on.
  log.stop_after = -1;
  // log.next is kept from the stopped push, so finish has to continue right after the last
  // reported frame.
  EXPECT_EQ(diarizer_finish(d.get(), FrameLog::take, &log), 0);
  EXPECT_FALSE(log.out_of_order);
}

TEST(DiarizerStream, FinishOfAudioShorterThanAChunk) {
  struct Case {
    uint64_t samples;
    int64_t frames;
  };
  // Only whole hops count, and a started group of 8 gives a frame: 159 samples are 0 hops and 0
  // frames, 1440 are 9 hops and (9 + 7) / 8 = 2, and 12345 are 77 hops and 84 / 8 = 10.
  for (const Case c : {Case{0, 0}, Case{159, 0}, Case{160, 1}, Case{1280, 1}, Case{1281 + 159, 2},
                       Case{12345, 10}}) {
    std::vector<float> audio = speechlike(1.0, 4);
    audio.resize(c.samples);
    const FrameLog log = run(audio, 1000, 1);
    EXPECT_EQ(log.frames(), c.frames) << c.samples;
    EXPECT_LE(log.calls, 1) << c.samples;
    EXPECT_FALSE(log.out_of_order);
  }
}

TEST(DiarizerStream, NonFiniteSamplesReadAsSilence) {
  std::vector<float> audio = speechlike(3.0, 6);
  std::vector<float> zeroed = audio;
  for (size_t i = 1000; i < 1100; ++i) {
    audio[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : INFINITY;
    zeroed[i] = 0.0f;
  }
  // NaN never equals itself, so a NaN that reached the output would fail this even if both runs
  // had it.
  EXPECT_EQ(run(audio, 777, 1).probabilities, run(zeroed, 777, 1).probabilities);
}

}  // namespace
}  // namespace zelvor::test
