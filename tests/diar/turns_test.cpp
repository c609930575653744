#include <gtest/gtest.h>

#include "diar_fixture.h"

namespace zelvor::test {
namespace {

// Two speakers, output frames of 1280 samples.
const Model* two_speakers() {
  static DiarModelPtr model = [] {
    zvm::DiarizerShape s = tiny_diarizer_shape();
    s.n_spk = 2;
    return tiny_diarizer(s);
  }();
  return model.get();
}
constexpr int64_t kStep = 1280;

TEST(DiarizerTurns, RunsAboveOneHalf) {
  // Speaker 0 above 0.5 in frames 3 to 5 only (frame 6 is exactly 0.5); speaker 1 in 0-1 and 7.
  const std::vector<float> p = {0.1f, 0.9f,  0.2f, 0.6f,  0.3f, 0.5f, 0.51f, 0.1f,
                                0.9f, 0.0f,  1.0f, 0.2f,  0.5f, 0.5f, 0.4f,  0.7f};
  std::vector<SpeakerTurn> turns(2 * 4);
  const size_t n = diarizer_turns(two_speakers(), p.data(), 8, turns.data());
  ASSERT_EQ(n, 3u);
  const SpeakerTurn want[] = {{0, 2 * kStep, 1}, {3 * kStep, 6 * kStep, 0}, {7 * kStep, 8 * kStep, 1}};
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(turns[i].start, want[i].start) << i;
    EXPECT_EQ(turns[i].end, want[i].end) << i;
    EXPECT_EQ(turns[i].speaker, want[i].speaker) << i;
  }
}

TEST(DiarizerTurns, EqualStartsSortBySpeaker) {
  const std::vector<float> p = {0.9f, 0.9f, 0.0f, 0.9f};
  std::vector<SpeakerTurn> turns(2 * 1);
  ASSERT_EQ(diarizer_turns(two_speakers(), p.data(), 2, turns.data()), 2u);
  EXPECT_EQ(turns[0].speaker, 0);
  EXPECT_EQ(turns[0].end, kStep);
  EXPECT_EQ(turns[1].speaker, 1);
  EXPECT_EQ(turns[1].end, 2 * kStep);
}

TEST(DiarizerAssign, UnitsAroundTheSegment) {
  // Unit = one frame. Speaker 1 dominates frame 4 only, speaker 0 frames 0 and 5.
  std::vector<float> p(8 * 2, 0.0f);
  p[0 * 2 + 0] = 0.6f;
  p[4 * 2 + 1] = 1.0f;
  p[5 * 2 + 0] = 0.6f;
  p[1 * 2 + 1] = 0.7f;
  p[7 * 2 + 1] = 0.3f;
  struct Case {
    int64_t start, end;
    int32_t speaker;
  };
  const Case cases[] = {
      {0, kStep, 0},              // unit 0 alone
      {5 * kStep, 6 * kStep, 1},  // starts in unit 5, so unit 4 counts too: 1.0 against 0.6
      {6 * kStep, 7 * kStep, 0},  // units 5 and 6
      {1 * kStep, 1 * kStep, 1},  // empty, in unit 1: units 0 and 1, 0.6 against 0.7
      {100 * kStep, 120 * kStep, 1},  // beyond the end: the last unit alone
  };
  std::vector<SpeakerSegment> segments;
  for (const Case& c : cases) segments.push_back({c.start, c.end});
  std::vector<int32_t> got(segments.size(), -1);
  diarizer_assign(two_speakers(), p.data(), 8, kStep, segments.data(), segments.size(), got.data());
  for (size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(got[i], cases[i].speaker) << i;
}

TEST(DiarizerAssign, TiesAndEmptyInput) {
  const std::vector<float> p = {0.4f, 0.4f, 0.8f, 0.8f};
  const SpeakerSegment seg[] = {{0, 2 * kStep}};
  int32_t got = -1;
  diarizer_assign(two_speakers(), p.data(), 2, kStep, seg, 1, &got);
  EXPECT_EQ(got, 0);
  got = -1;
  diarizer_assign(two_speakers(), p.data(), 0, kStep, seg, 1, &got);
  EXPECT_EQ(got, 0);
  got = 7;
  diarizer_assign(two_speakers(), p.data(), 2, kStep, seg, 0, &got);
  EXPECT_EQ(got, 7);
}

TEST(DiarizerAssign, UnitLongerThanAFrame) {
  // Unit of 3 frames: unit 1 = frames 3..5 where speaker 1 leads on average.
  std::vector<float> p(9 * 2, 0.0f);
  for (int f = 0; f < 3; ++f) p[f * 2 + 0] = 0.9f;
  for (int f = 3; f < 6; ++f) p[f * 2 + 1] = 0.9f;
  for (int f = 6; f < 9; ++f) p[f * 2 + 1] = 0.2f;
  const SpeakerSegment seg[] = {{2 * 3 * kStep, 3 * 3 * kStep}};  // unit 2, so units 1 and 2
  int32_t got = -1;
  diarizer_assign(two_speakers(), p.data(), 9, 3 * kStep, seg, 1, &got);
  EXPECT_EQ(got, 1);
}

}  // namespace
}  // namespace zelvor::test
