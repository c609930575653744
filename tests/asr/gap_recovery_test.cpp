#include "engine/asr/gap_recovery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_pieces.h"

namespace zelvor {
namespace {

constexpr int G = 1280;
constexpr int SR = 16000;

std::vector<float> tone(int64_t n, float amplitude) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) x[size_t(i)] = amplitude * float(std::sin(0.05 * double(i)));
  return x;
}

// A 1.5 s gap after a sentence end is enough; after a word that ends no sentence it takes 2 s.
TEST(GapRecovery, ThresholdDependsOnSentenceEnd) {
  const int64_t n = 10 * SR;
  const std::vector<float> core = tone(n, 0.1f);
  const SegmentList speech = {{0, n}};
  const GapWindow w{0, n, G, SR};
  GapRecovery r(1.0, 1e9);
  test::FakePieces p({});
  // "Hi." ends at frame 11; the next word starts 19 frames (24320 samples, 1.52 s) later.
  for (const char* end : {".", ""}) {
    auto t = p.tokens({{"_Hi", 10}, {end, 10}, {"_there", 30}, {"_you", 31}});
    if (std::string(end).empty()) t.erase(t.begin() + 1);
    const auto gaps = r.find(p, w, core.data(), speech, 0, t);
    // The stretch after the last word up to the end (125 frames) is always long enough.
    std::vector<std::pair<int, int>> got;
    for (const FrameGap& g : gaps) got.push_back({g.first, g.end});
    if (*end) {
      EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{11, 30}, {32, 125}}));
    } else {
      EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{32, 125}}));
    }
  }
}

TEST(GapRecovery, QuietOrUncoveredStretchesAreNoGaps) {
  const int64_t n = 10 * SR;
  std::vector<float> core = tone(n, 0.1f);
  for (int64_t i = 3 * SR; i < 9 * SR; ++i) core[size_t(i)] *= 0.01f;  // far below the window
  test::FakePieces p({});
  // Words cover the loud parts; the quiet stretch between them is far below the window's power.
  auto t = p.tokens({{"_a.", 0}, {"_b", 112}});
  t[0].frames = 38;
  t[1].frames = 13;
  GapRecovery r(1.0, 1e9);
  auto gaps = r.find(p, {0, n, G, SR}, core.data(), {{0, n}}, 0, t);
  EXPECT_TRUE(gaps.empty());
  // Not covered by list A at all: nothing to measure.
  gaps = r.find(p, {0, n, G, SR}, tone(n, 0.5f).data(), {}, 0, t);
  EXPECT_TRUE(gaps.empty());
  // The start frame from stitching hides what lies before it.
  const std::vector<float> loud = tone(n, 0.1f);
  gaps = r.find(p, {0, n, G, SR}, loud.data(), {{0, n}}, 100, p.tokens({{"_b", 120}}));
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].first, 100);
  EXPECT_EQ(gaps[0].end, 120);
}

TEST(GapRecovery, WindowWithoutTokensSplitAtQuietestPoint) {
  const int64_t n = 6 * SR;  // 96000 samples, 75 frames
  std::vector<float> core = tone(n, 0.2f);
  for (int64_t i = 56000; i < 60800; ++i) core[size_t(i)] = 0.0f;
  EXPECT_EQ(quietest_point(core.data(), n, SR), 58400);
  test::FakePieces p({});
  GapRecovery r(0.001, 1e9);
  const auto gaps = r.find(p, {0, n, G, SR}, core.data(), {{0, n}}, 0, {});
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].first, 0);
  EXPECT_EQ(gaps[0].end, 45);  // 58400 / 1280
  EXPECT_EQ(gaps[1].first, 45);
  EXPECT_EQ(gaps[1].end, 75);
  // Below a second of speech: no gap.
  EXPECT_TRUE(r.find(p, {0, n, G, SR}, core.data(), {{0, SR - 1}}, 0, {}).empty());
}

TEST(QuietestPoint, MiddleThirdTooShortSplitsInHalf) {
  std::vector<float> x(14000, 1.0f);
  EXPECT_EQ(quietest_point(x.data(), 14000, SR), 7000);
  // Equal windows: the first wins.
  std::vector<float> y(14400, 1.0f);
  EXPECT_EQ(quietest_point(y.data(), 14400, SR), 4800 + 2400);
}

TEST(GapRecovery, BudgetShrinksWhenAGapYieldsNothing) {
  const int64_t n = 10 * SR;
  const std::vector<float> core(size_t(n), 0.0f);
  const std::vector<FrameGap> gaps = {{0, 16}, {20, 36}, {40, 56}};  // 20480 samples each
  int calls = 0;
  const GapDecoder nothing = [&](const float*, int64_t, std::vector<Token>*) {
    ++calls;
    return true;
  };
  GapRecovery r(1.0, 45000);
  std::vector<Token> tokens;
  EXPECT_EQ(r.recover({0, n, G, SR}, core.data(), gaps, nothing, &tokens), 2);
  EXPECT_EQ(calls, 2);  // the third no longer fits the budget of 45000 - 2 x 20480
  EXPECT_EQ(r.budget(), 45000.0 - 2 * 20480);

  const GapDecoder one = [&](const float*, int64_t, std::vector<Token>* out) {
    out->push_back({7, 3, 1});
    return true;
  };
  GapRecovery s(1.0, 45000);
  EXPECT_EQ(s.recover({0, n, G, SR}, core.data(), gaps, one, &tokens), 3);
  EXPECT_EQ(s.budget(), 45000.0);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].frame, 3);
  EXPECT_EQ(tokens[1].frame, 23);
  EXPECT_EQ(tokens[2].frame, 43);

  const GapDecoder fail = [&](const float*, int64_t, std::vector<Token>*) { return false; };
  EXPECT_EQ(s.recover({0, n, G, SR}, core.data(), gaps, fail, &tokens), -1);
}

}  // namespace
}  // namespace zelvor
