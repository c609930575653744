#include "engine/asr/lane_choice.h"

#include <gtest/gtest.h>

namespace zelvor {
namespace {

TEST(LaneChoice, SpeedupTable) {
  EXPECT_DOUBLE_EQ(lane_speedup(1), 1);
  EXPECT_DOUBLE_EQ(lane_speedup(2), 1.11);
  EXPECT_DOUBLE_EQ(lane_speedup(16), 1.46);
  EXPECT_NEAR(lane_speedup(6), 1.335, 1e-12);
  EXPECT_NEAR(lane_speedup(12), 1.405, 1e-12);
}

TEST(LaneChoice, Choices) {
  // Two equal windows: 2/1.11 x len = 1.8 len < 2 len.
  EXPECT_EQ(choose_lanes({1000, 1000}, 4), 2);
  EXPECT_EQ(choose_lanes({1000}, 4), 1);
  // One long window dominates: lanes only add cost.
  EXPECT_EQ(choose_lanes({1000, 10, 10}, 4), 1);
  // Many equal windows on 16 lanes.
  EXPECT_EQ(choose_lanes(std::vector<int64_t>(32, 100), 16), 16);
  // Never more lanes than allowed.
  EXPECT_EQ(choose_lanes(std::vector<int64_t>(32, 100), 2), 2);
}

TEST(LaneChoice, ThreadShares) {
  EXPECT_EQ(lane_threads(16, 2, 0), 8);
  EXPECT_EQ(lane_threads(16, 2, 1), 8);
  EXPECT_EQ(lane_threads(10, 3, 0), 4);
  EXPECT_EQ(lane_threads(10, 3, 1), 3);
  EXPECT_EQ(lane_threads(10, 3, 2), 3);
}

}  // namespace
}  // namespace zelvor
