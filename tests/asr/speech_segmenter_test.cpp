#include "engine/asr/speech_segmenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvor {
namespace {

SegmenterParams params_a() { return segmenter_params(16000, 30.72, 32000, 0.100); }
SegmenterParams params_b() { return segmenter_params(16000, 30.72, 32000, 0.032); }

// Probabilities frame by frame: runs of (value, frames).
std::vector<float> runs(std::initializer_list<std::pair<float, int>> parts) {
  std::vector<float> p;
  for (auto [v, n] : parts) p.insert(p.end(), size_t(n), v);
  return p;
}

SegmentList segment(const SegmenterParams& params, const std::vector<float>& p, int64_t length) {
  SpeechSegmenter s(params);
  for (float v : p) s.push(v);
  s.finish(length);
  return s.done();
}

TEST(SegmenterParams, DefaultsInSamples) {
  const SegmenterParams a = params_a();
  EXPECT_EQ(a.neg_threshold, 0.35);
  EXPECT_EQ(a.min_speech, 4000);
  EXPECT_EQ(a.speech_pad, 480);
  EXPECT_EQ(a.min_silence, 1600);
  EXPECT_EQ(params_b().min_silence, 512);
  EXPECT_EQ(a.min_silence_at_max, 1568);
  // Room is kept for the 2 s overlap and the planner's 1 s lead-in; without an overlap, for
  // neither.
  EXPECT_DOUBLE_EQ(a.max_speech, 439488);
  EXPECT_DOUBLE_EQ(segmenter_params(16000, 30.72, 0, 0.1).max_speech, 487488);
}

struct SegCase {
  const char* name;
  std::vector<float> p;
  int64_t length;
  bool a;
  SegmentList want;
};

class SegmenterCases : public testing::TestWithParam<SegCase> {};

TEST_P(SegmenterCases, Segments) {
  const SegCase& c = GetParam();
  const SegmentList got = segment(c.a ? params_a() : params_b(), c.p, c.length);
  ASSERT_EQ(got.size(), c.want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, c.want[i].start) << i;
    EXPECT_EQ(got[i].end, c.want[i].end) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, SegmenterCases,
    testing::Values(
        // Speech from frame 10 to 30, silence after: padded by 480 on both sides.
        SegCase{"one", runs({{0, 10}, {1, 20}, {0, 20}}), 50 * 512, true,
                {{10 * 512 - 480, 30 * 512 + 480}}},
        // Too short: 7 frames (3584 samples) is not more than 250 ms.
        SegCase{"short", runs({{0, 10}, {1, 7}, {0, 20}}), 37 * 512, true, {}},
        // Just long enough: 8 frames.
        SegCase{"eight", runs({{0, 10}, {1, 8}, {0, 20}}), 38 * 512, true,
                {{10 * 512 - 480, 18 * 512 + 480}}},
        // A 3-frame pause does not end a segment of list A but ends one of list B.
        SegCase{"pause_a", runs({{1, 20}, {0, 3}, {1, 20}, {0, 10}}), 53 * 512, true,
                {{0, 43 * 512 + 480}}},
        SegCase{"pause_b", runs({{1, 20}, {0, 3}, {1, 20}, {0, 10}}), 53 * 512, false,
                {{0, 20 * 512 + 480}, {23 * 512 - 480, 43 * 512 + 480}}},
        // Silence hovering between the thresholds neither ends nor restarts a segment.
        SegCase{"hover", runs({{1, 20}, {0.4f, 30}, {1, 20}, {0, 10}}), 80 * 512, true,
                {{0, 70 * 512 + 480}}},
        // Open at the end: closed at the length, and the pad stops at the length.
        SegCase{"open_end", runs({{0, 10}, {1, 20}}), 30 * 512 + 100, true,
                {{10 * 512 - 480, 30 * 512 + 100}}}),
    [](const testing::TestParamInfo<SegCase>& i) { return i.param.name; });

// Silences shorter than 2 x pad are shared half and half.
TEST(Segmenter, NarrowSilenceIsSharedHalfAndHalf) {
  SegmenterParams p = params_b();
  p.speech_pad = 600;  // the 1024 samples between the segments are below 2 x 600
  const SegmentList got = segment(p, runs({{1, 20}, {0, 2}, {1, 20}, {0, 10}}), 52 * 512);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].end, 20 * 512 + 512);
  EXPECT_EQ(got[1].start, 22 * 512 - 512);
  EXPECT_EQ(got[0].end, got[1].start);
}

// Continuous speech beyond max_speech is cut at its longest inner pause of more than 98 ms.
TEST(Segmenter, LongSpeechCutAtLongestPause) {
  std::vector<float> p(1000, 1.0f);
  // Pause 1 at frame 200: 4 frames of silence (2048 samples); pause 2 at frame 500: 6 frames
  // (3072 samples). Between the thresholds the pause neither ends the segment nor resumes it.
  p[200] = 0.1f;
  for (int i = 201; i < 204; ++i) p[size_t(i)] = 0.4f;
  p[500] = 0.1f;
  for (int i = 501; i < 506; ++i) p[size_t(i)] = 0.4f;
  // A 3-frame pause (1536 samples) is not above 98 ms and never counts.
  p[700] = 0.1f;
  p[701] = p[702] = 0.4f;
  const SegmentList got = segment(params_a(), p, 512000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start, 0);
  EXPECT_EQ(got[0].end, 256000 + 480);
  EXPECT_EQ(got[1].start, 256000 + 3072 - 480);
  EXPECT_EQ(got[1].end, 512000);
}

TEST(Segmenter, LongSpeechWithoutPauseCutAtMaximum) {
  std::vector<float> p(1000, 1.0f);
  const SegmentList got = segment(params_a(), p, 512000);
  // Frame 859 (439808) is the first beyond max_speech; the next frame starts again, and the
  // 512 samples between the two are shared half and half by the padding.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start, 0);
  EXPECT_EQ(got[0].end, 859 * 512 + 256);
  EXPECT_EQ(got[1].start, 860 * 512 - 256);
  EXPECT_EQ(got[1].end, 512000);
}

}  // namespace
}  // namespace zelvor
