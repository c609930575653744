#include "engine/asr/stitcher.h"

#include <gtest/gtest.h>

#include "fake_pieces.h"

namespace zelvor {
namespace {

constexpr int G = 1280;

// Window 0 owns [0, 160000) (125 frames) and decodes 25 frames beyond; window 1 follows.
const StitchWindow kFirst{0, 160000, 192000, G};
const StitchWindow kSecond{160000, 400000, 400000, G};

TEST(Stitcher, TailWordMatchesAcrossWindowsAndTakesEarlierCase) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_hello", 10}, {"_world", 100}, {"_and", 126}, {"_then", 130}});
  EXPECT_EQ(s.stitch(p, kFirst, &w0), 0);
  // Words starting at or after the core's end go to the tail history, not to this window.
  EXPECT_EQ(p.render(w0), p.render(p.tokens({{"_hello", 10}, {"_world", 100}})));

  // Window 1 heard the same "and" at about the same time (1 frame = 161280), capitalised.
  auto w1 = p.tokens({{"_And", 1}, {"_then", 4}, {"_more", 20}});
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 1);
  EXPECT_EQ(p.render(w1), p.render(p.tokens({{"_and", 1}, {"_then", 4}, {"_more", 20}})));
}

TEST(Stitcher, PunctuationDifferenceStillMatchesAndBringsEarlierWords) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_a", 5}, {"_of", 127}, {"_the", 129}, {"_world", 131}});
  s.stitch(p, kFirst, &w0);
  // Window 1 missed "of" and wrote a comma after "world"; "the" at frame 2 (162560) is within
  // 4 frames of the history's "the" (165120).
  auto w1 = p.tokens({{"_the", 2}, {"_world", 4}, {",", 5}, {"_then", 9}});
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 2);
  // The history's "of" (127 x 1280 = 162560, frame 2 of window 1) comes in before it.
  EXPECT_EQ(p.render(w1),
            p.render(p.tokens({{"_of", 2}, {"_the", 2}, {"_world", 4}, {",", 5}, {"_then", 9}})));
}

TEST(Stitcher, HistoryWordTooFarAwayDoesNotMatch) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_a", 5}, {"_and", 126}});
  s.stitch(p, kFirst, &w0);
  // 161280 against 160000 + 6 x 1280: 6 frames apart.
  auto w1 = p.tokens({{"_And", 6}, {"_b", 9}});
  const auto before = p.render(w1);
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 0);
  EXPECT_EQ(p.render(w1), before);
}

TEST(Stitcher, OnlyTheFirstFourWordsAreTried) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_z", 125}, {"_e", 128}});
  s.stitch(p, kFirst, &w0);
  auto w1 = p.tokens({{"_a", 0}, {"_b", 1}, {"_c", 2}, {"_d", 3}, {"_e", 3}});
  const auto before = p.render(w1);
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 0);
  EXPECT_EQ(p.render(w1), before);
  // The fourth word is still tried.
  Stitcher t;
  auto v0 = p.tokens({{"_z", 125}, {"_d", 128}});
  t.stitch(p, kFirst, &v0);
  auto v1 = p.tokens({{"_a", 0}, {"_b", 1}, {"_c", 2}, {"_D", 3}, {"_e", 3}});
  EXPECT_EQ(t.stitch(p, kSecond, &v1), 3);
  // The words before the match are replaced by the history's words before it.
  EXPECT_EQ(p.render(v1), p.render(p.tokens({{"_z", 0}, {"_d", 3}, {"_e", 3}})));
}

TEST(Stitcher, StraddlingWordIsNotWrittenTwice) {
  test::FakePieces p({});
  Stitcher s;
  // "long" starts in the core (frame 120) and lasts 10 frames, past the core's end.
  auto w0 = p.tokens({{"_a", 5}, {"_long", 120}});
  w0[1].frames = 10;
  s.stitch(p, kFirst, &w0);
  EXPECT_EQ(w0.size(), 2u);
  // Window 1 starts inside that word: its own "Long" is dropped, and gap recovery may only
  // look from the straddling word's end: (130 x 1280 - 160000) / 1280 = 5 frames.
  auto w1 = p.tokens({{"_Long", 0}, {"_b", 7}});
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 5);
  EXPECT_EQ(p.render(w1), p.render(p.tokens({{"_b", 7}})));
}

TEST(Stitcher, WindowDecodedOnlyToItsCoreLeavesNothing) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_and", 124}});
  s.stitch(p, {0, 160000, 160000, G}, &w0);
  EXPECT_EQ(w0.size(), 1u);
  auto w1 = p.tokens({{"_and", 0}});
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 0);
  EXPECT_EQ(w1.size(), 1u);
}

TEST(Stitcher, TailHistoryKeepsAtMostSixWords) {
  test::FakePieces p({});
  Stitcher s;
  auto w0 = p.tokens({{"_x", 5}, {"_a", 126}, {"_b", 127}, {"_c", 128}, {"_d", 129},
                      {"_e", 130}, {"_f", 131}, {"_g", 132}});
  s.stitch(p, kFirst, &w0);
  // "g" (the seventh tail word) was not kept, so it cannot match.
  auto w1 = p.tokens({{"_g", 7}});
  EXPECT_EQ(s.stitch(p, kSecond, &w1), 0);
  auto w2 = p.tokens({{"_f", 6}});
  Stitcher t;
  auto v0 = p.tokens({{"_x", 5}, {"_a", 126}, {"_b", 127}, {"_c", 128}, {"_d", 129}, {"_e", 130},
                 {"_f", 131}, {"_g", 132}});
  t.stitch(p, kFirst, &v0);
  EXPECT_EQ(t.stitch(p, kSecond, &w2), 6);
  EXPECT_EQ(w2.size(), 6u);  // a..e brought in before f
}

}  // namespace
}  // namespace zelvor
