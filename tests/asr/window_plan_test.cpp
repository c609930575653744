#include "engine/asr/window_plan.h"

#include "engine/asr/speech_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zelvor {
namespace {

constexpr int64_t kW = 491520;
constexpr int64_t kO = 32000;

std::vector<PlannedWindow> plan(const SegmentList& s, const std::vector<float>& samples,
                                int64_t window = kW, int64_t overlap = kO) {
  const AudioSource src = audio_source_from_samples(samples.data(), samples.size());
  SampleReader reader(src);
  WindowPlanner planner({window, overlap, 16000});
  EXPECT_TRUE(planner.advance(s, int64_t(samples.size()), true, reader));
  EXPECT_TRUE(planner.finished());
  return planner.windows();
}

void expect_windows(const std::vector<PlannedWindow>& got,
                    const std::vector<PlannedWindow>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, want[i].start) << "window " << i;
    EXPECT_EQ(got[i].end, want[i].end) << "window " << i;
    EXPECT_EQ(got[i].decode_end, want[i].decode_end) << "window " << i;
  }
}

TEST(PlanOverlap, TwoSecondsOnlyWhenWindowHoldsFour) {
  EXPECT_EQ(plan_overlap(16000, kW, true), 32000);
  EXPECT_EQ(plan_overlap(16000, kW, false), 0);
  EXPECT_EQ(plan_overlap(16000, 128000, true), 32000);
  EXPECT_EQ(plan_overlap(16000, 127999, true), 0);
}

struct PlanCase {
  const char* name;
  SegmentList segments;
  int64_t length;
  std::vector<PlannedWindow> want;
};

class PlanCases : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanCases, Windows) {
  const PlanCase& c = GetParam();
  expect_windows(plan(c.segments, std::vector<float>(size_t(c.length), 0.0f)), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, PlanCases,
    testing::Values(
        // 20 s with any speech: one window over everything.
        PlanCase{"short_file", {{100000, 110000}}, 320000, {{0, 320000, 320000}}},
        // 40 s of silence without speech: nothing.
        PlanCase{"silent", {}, 640000, {}},
        // Segments 0.6 s apart that fit together: one window.
        PlanCase{"joined", {{32000, 200000}, {209600, 400000}}, 1000000,
                 {{16000, 416000, 416000}}},
        // Too long together: the first window decodes 2 s into the second segment.
        PlanCase{"overlapped", {{32000, 400000}, {409600, 800000}}, 1000000,
                 {{16000, 404800, 436800}, {404800, 816000, 816000}}},
        // The next segment starts 5 s later: end 1 s after the segment, no overlap.
        PlanCase{"far_next", {{32000, 200000}, {280000, 600000}}, 1000000,
                 {{16000, 216000, 216000}, {264000, 616000, 616000}}},
        // One segment longer than W is cut to W ending at the segment's end.
        PlanCase{"too_long", {{20000, 600000}}, 700000, {{108480, 600000, 600000}}},
        // A decode range that would pass W keeps to the core.
        PlanCase{"overlap_too_long", {{0, 480000}, {488000, 500000}}, 510000,
                 {{0, 484000, 484000}, {484000, 505000, 505000}}}),
    [](const testing::TestParamInfo<PlanCase>& i) { return i.param.name; });

// Loud stretches without speech become windows: the gap is cut into equal pieces of at most W.
TEST(PlanEnergy, LoudGapWithoutSpeechGivesEqualPieces) {
  std::vector<float> x(640000, 0.01f);  // mean square 1e-4
  expect_windows(plan({}, x), {{0, 320000, 320000}, {320000, 640000, 640000}});
}

TEST(PlanEnergy, OnlyLoudPiecesLongerThanThreeSeconds) {
  std::vector<float> x(1000000, 0.0f);
  // Gap [0, 1000000) is 3 pieces of 333333 or so; one loud sub-block in the third is enough.
  for (int i = 900000; i < 900512; ++i) x[size_t(i)] = 0.01f;
  expect_windows(plan({}, x), {{666666, 1000000, 1000000}});
  // Quiet just below the bar (sum of squares equal to 512 x 1e-5) does not count.
  std::vector<float> quiet(1000000, 0.0f);
  for (int i = 0; i < 1000000; ++i) quiet[size_t(i)] = float(std::sqrt(1e-5)) * 0.999f;
  EXPECT_TRUE(plan({}, quiet).empty());
  // A gap of 2.75 s before the first window is never checked, however loud.
  std::vector<float> loud(600000, 0.5f);
  const auto w = plan({{60000, 300000}}, loud);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].start, 44000);
  EXPECT_EQ(w[1].start, 316000);  // the loud tail after the speech
}

TEST(PlanEnergy, NonFiniteSamplesCountZero) {
  std::vector<float> x(640000, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(plan({}, x).empty());
}

// Planning as the segments come in gives the plan made at the end.
TEST(PlanIncremental, SameAsPlanningAtTheEnd) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 10; ++trial) {
    SegmentList s;
    int64_t pos = 0;
    for (int i = 0; i < 30; ++i) {
      pos += std::uniform_int_distribution<int64_t>(0, 200000)(rng);
      const int64_t len = std::uniform_int_distribution<int64_t>(4000, 400000)(rng);
      s.push_back({pos, pos + len});
      pos += len;
    }
    const int64_t length = pos + std::uniform_int_distribution<int64_t>(0, 200000)(rng);
    std::vector<float> x(size_t(length), 0.0f);
    for (size_t i = 0; i < x.size(); i += 7919) x[i] = 0.3f;  // some gaps are loud
    const auto batch = plan(s, x);

    const AudioSource src = audio_source_from_samples(x.data(), x.size());
    SampleReader reader(src);
    WindowPlanner planner({kW, kO, 16000});
    SegmentList known;
    for (size_t i = 0; i < s.size(); ++i) {
      known.push_back(s[i]);
      // Samples known so far: up to somewhere after the segment's end.
      const int64_t upto = std::min(length, s[i].end + 1000);
      ASSERT_TRUE(planner.advance(known, upto, false, reader));
      // A window already planned never needs a segment not yet known.
      for (const PlannedWindow& w : planner.windows()) EXPECT_LE(w.decode_end, upto);
    }
    ASSERT_TRUE(planner.advance(known, length, true, reader));
    expect_windows(planner.windows(), batch);
  }
}

// Utterances of 40 s without a pause, each after a pause of its own, go through the voice
// detector's segmenter (list B) into the plan: every cut the maximum speech length forces
// inside an utterance keeps the full 2 s overlap, whatever lead-in the pause before gives.
TEST(PlanForcedCuts, KeepTheOverlapAfterAnyPause) {
  const int64_t frame = kVadFrame;
  for (double pause_s : {0.1, 0.3, 0.45, 0.8, 1.5, 2.5}) {
    const int pause = int(pause_s * 16000 / frame), speech = int(40.0 * 16000 / frame);
    std::vector<float> p;
    std::vector<std::pair<int64_t, int64_t>> utterances;  // in samples
    for (int u = 0; u < 3; ++u) {
      p.insert(p.end(), size_t(pause), 0.0f);
      utterances.push_back({int64_t(p.size()) * frame, int64_t(p.size() + size_t(speech)) * frame});
      p.insert(p.end(), size_t(speech), 1.0f);
    }
    p.insert(p.end(), 64, 0.0f);
    const int64_t length = int64_t(p.size()) * frame;
    SpeechSegmenter segmenter(segmenter_params(16000, 30.72, kO, 0.032));
    for (float v : p) segmenter.push(v);
    segmenter.finish(length);
    const auto windows = plan(segmenter.done(), std::vector<float>(size_t(length), 0.0f));
    int cuts = 0;
    for (const PlannedWindow& w : windows) {
      for (auto [from, to] : utterances) {
        if (w.end <= from + 16000 || w.end >= to - 16000) continue;
        ++cuts;
        EXPECT_EQ(w.decode_end - w.end, kO) << "pause " << pause_s << " s, cut at " << w.end;
        EXPECT_LE(w.decode_end - w.start, kW);
      }
    }
    EXPECT_EQ(cuts, 3) << "pause " << pause_s << " s";
  }
}

TEST(PlanStatistics, PowerOverSpeechInCores) {
  std::vector<float> x(100000, 0.0f);
  for (int i = 10000; i < 20000; ++i) x[size_t(i)] = 0.5f;   // speech, power 0.25
  for (int i = 20000; i < 30000; ++i) x[size_t(i)] = 0.1f;   // not speech
  const AudioSource src = audio_source_from_samples(x.data(), x.size());
  SampleReader reader(src);
  PlanStatistics st;
  ASSERT_TRUE(plan_statistics({{0, 50000, 60000}, {60000, 100000, 100000}},
                              {{5000, 20000}, {90000, 95000}}, kW, reader, &st));
  EXPECT_EQ(st.total, 90000);
  // (10000 x 0.25) / (15000 + 5000 covered samples) x 10^-0.4
  EXPECT_DOUBLE_EQ(st.speech_power, 2500.0 / 20000.0 * 0.39810717055349726);
  EXPECT_EQ(st.gap_budget, double(kW));
  ASSERT_TRUE(plan_statistics({{0, 50000, 50000}}, {}, 100, reader, &st));
  EXPECT_EQ(st.speech_power, 0.0);
  EXPECT_EQ(st.gap_budget, 10000.0);
}

}  // namespace
}  // namespace zelvor
