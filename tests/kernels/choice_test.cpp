/*
 * Checks how a kernel backend is chosen: by name from the environment, or else by what the
 * processor has, with a timed race where several builds qualify. Most tests use a made table, made
 * processors and a race with a fixed answer, so their results do not depend on the machine. The
 * later ones time real kernels and use the choice of the process itself, which reads
 * ZELVOR_KERNELS.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "engine/kernels/choice.h"
#include "engine/kernels/race.h"
#include "engine/kernels/ref.h"

namespace zelvor {
namespace {

// A table shaped like the real one: three racing builds, a plain one, and ref.
const char* const kAB[] = {"a", "b", ""};
const char* const kA[] = {"a", ""};
const char* const kNone[] = {""};
// The fourth value says whether the entry after it is a candidate too. With only "a", collecting
// starts at mid (1), goes on to mid-tile (1) and stops at mid-base (0), the default. top has 0 and
// stands alone.
const KernelBackend kTop = {"top", "top (a, b)", kAB, 0, kRefBackend.entries};
const KernelBackend kMid = {"mid", "mid (a)", kA, 1, kRefBackend.entries};
const KernelBackend kMidTile = {"mid-tile", "mid-tile (a)", kA, 1, kRefBackend.entries};
const KernelBackend kMidBase = {"mid-base", "mid-base (a)", kA, 0, kRefBackend.entries};
const KernelBackend kPlain = {"plain", "plain", kNone, 0, kRefBackend.entries};
const KernelBackend* const kTable[] = {&kTop, &kMid, &kMidTile, &kMidBase, &kPlain, &kRefBackend};

bool has_nothing(const char*) { return false; }
bool has_a(const char* f) { return std::string(f) == "a"; }
bool has_a_b(const char* f) { return std::string(f) == "a" || std::string(f) == "b"; }
// Has a feature that no table entry asks for, which must not change the candidates.
bool has_a_x(const char* f) { return std::string(f) == "a" || std::string(f) == "x"; }

// The race function gets no user data, so its counter and its answer are globals. Fixture resets
// only the counter; a test whose result depends on the race sets g_pick first.
std::atomic<int> g_races{0};
int g_pick = 0;
int counting_race(const KernelBackend* const*, int) {
  g_races++;
  // The pause keeps the race going long enough for other threads to arrive while it runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return g_pick;
}

// Gives each case a choice state of its own. The chooser points at the state member, so a Fixture
// must not be copied or moved.
struct Fixture {
  ChoiceState state;
  Chooser chooser;
  explicit Fixture(FeatureTest has, RaceFunction race = counting_race)
      : chooser{{kTable, 6}, has, race, &state} {
    g_races = 0;
  }
};

TEST(CpuLacks, ReportsFirstMissingFeatureInOrder) {
  const char* const features[] = {"a", "b", "c", ""};
  EXPECT_STREQ(lacks_feature(features, has_nothing), "a");
  EXPECT_STREQ(lacks_feature(features, has_a), "b");
  EXPECT_EQ(lacks_feature(kAB, has_a_b), nullptr);
  EXPECT_EQ(lacks_feature(kNone, has_nothing), nullptr);
  // Asks the real processor here: a name it does not know counts as lacking, not as present.
  const char* const unknown[] = {"no-such-feature", ""};
  EXPECT_STREQ(cpu_lacks(unknown), "no-such-feature");
}

TEST(KernelsChoose, EnvironmentValues) {
  struct Case {
    const char* env;
    FeatureTest has;
    const char* chosen;   // null: fails
    const char* message;  // when it fails
  } cases[] = {
      {"ref", has_a_b, "ref", ""},
      {"plain", has_nothing, "plain", ""},
      {"NEON", has_a_b, nullptr, "ZELVOR_KERNELS=NEON is not among this build's backends"},
      {"Ref", has_a_b, nullptr, "ZELVOR_KERNELS=Ref is not among this build's backends"},
      {"top", has_a, nullptr, "ZELVOR_KERNELS=top uses b, which this CPU does not have"},
      {"top", has_nothing, nullptr, "ZELVOR_KERNELS=top uses a, which this CPU does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    Fixture f(c.has);
    // The filler shows that a successful choice leaves the message buffer alone.
    char msg[160] = "untouched";
    const KernelBackend* b = choose_backend(f.chooser, c.env, msg, sizeof msg);
    if (c.chosen) {
      ASSERT_NE(b, nullptr);
      EXPECT_STREQ(b->name, c.chosen);
      EXPECT_STREQ(msg, "untouched");
    } else {
      EXPECT_EQ(b, nullptr);
      EXPECT_STREQ(msg, c.message);
      // A failed name stores no choice, so a later call can still make one.
      EXPECT_EQ(f.state.chosen.load(), nullptr);
    }
    EXPECT_EQ(g_races.load(), 0);  // a named backend is never raced
  }
}

TEST(KernelsChoose, MessageIsCutToTheBuffer) {
  Fixture f(has_a_b);
  char msg[12];
  std::memset(msg, 'x', sizeof msg);
  // A size of 10 leaves room for 9 characters and the terminating zero; msg[10] lies just past it
  // and must keep its x.
  EXPECT_EQ(choose_backend(f.chooser, "NEON", msg, 10), nullptr);
  EXPECT_STREQ(msg, "ZELVOR_KE");
  EXPECT_EQ(msg[10], 'x');
  // With no buffer, or one of size 0, the failure is still told by the null result and nothing is
  // written.
  EXPECT_EQ(choose_backend(f.chooser, "NEON", nullptr, 160), nullptr);
  EXPECT_EQ(choose_backend(f.chooser, "NEON", msg, 0), nullptr);
}

TEST(KernelsChoose, CandidatesAndRaceByProcessor) {
  struct Case {
    FeatureTest has;
    std::vector<const char*> candidates;
    int pick;            // what the race answers
    const char* chosen;
    int races;
  } cases[] = {
      {has_a_b, {"top"}, 0, "top", 0},
      {has_a, {"mid", "mid-tile", "mid-base"}, 1, "mid-tile", 1},
      {has_a_x, {"mid", "mid-tile", "mid-base"}, 2, "mid-base", 1},
      {has_nothing, {"plain"}, 0, "plain", 0},
      {has_a, {"mid", "mid-tile", "mid-base"}, 7, "mid-base", 1},  // nonsense: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Fixture f(c.has);
    const KernelBackend* cand[8];
    const int n = collect_candidates(f.chooser, cand);
    // The size is checked before the loop, which uses n to index the expected names.
    ASSERT_EQ(n, int(c.candidates.size()));
    for (int i = 0; i < n; ++i) EXPECT_STREQ(cand[i]->name, c.candidates[i]);
    g_pick = c.pick;
    // A variable that is unset and one that is empty mean the same: choose by processor.
    for (const char* env : {(const char*)nullptr, ""}) {
      const KernelBackend* b = choose_backend(f.chooser, env, nullptr, 0);
      ASSERT_NE(b, nullptr);
      EXPECT_STREQ(b->name, c.chosen);
    }
    EXPECT_EQ(g_races.load(), c.races);  // the second call found the choice made
  }
}

// A valid name does not replace a choice already made, so "ref" still gives mid. The name is
// checked before the stored choice is returned, so "top" fails even now.
TEST(KernelsChoose, EarlierChoiceStaysAfterValidation) {
  Fixture f(has_a);
  g_pick = 0;
  EXPECT_STREQ(choose_backend(f.chooser, nullptr, nullptr, 0)->name, "mid");
  EXPECT_STREQ(choose_backend(f.chooser, "ref", nullptr, 0)->name, "mid");
  char msg[160];
  EXPECT_EQ(choose_backend(f.chooser, "top", msg, sizeof msg), nullptr);
  EXPECT_STREQ(msg, "ZELVOR_KERNELS=top uses b, which this CPU does not have");
}

TEST(KernelsChoose, FallbackIsTheBestRunnableBackend) {
  Fixture f(has_a);
  EXPECT_EQ(choose_backend(f.chooser, "bogus", nullptr, 0), nullptr);
  EXPECT_STREQ(choose_fallback(f.chooser)->name, "mid");
  Fixture none(has_nothing);
  EXPECT_STREQ(choose_fallback(none.chooser)->name, "plain");
}

TEST(KernelsChoose, ConcurrentCallersShareOneRace) {
  Fixture f(has_a);
  g_pick = 1;
  const KernelBackend* got[6] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. Each
    // thread writes its own slot, and the slots are read only after the joins.
    threads.emplace_back([&, i] { got[i] = choose_backend(f.chooser, nullptr, nullptr, 0); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_races.load(), 1);
  for (const KernelBackend* b : got) EXPECT_EQ(b, &kMidTile);
}

TEST(RaceDecision, MediansAndThreePercentLead) {
  // Sorted this is 1, 2, 3, 4, and an even count takes the mean of the middle two, 2.5. In the odd
  // list the outlier 5.0 has no effect.
  double even[] = {4, 1, 3, 2};
  EXPECT_EQ(median_of(even, 4), 2.5);
  double odd[] = {0.9, 1.2, 0.7, 1.0, 5.0};
  EXPECT_EQ(median_of(odd, 5), 1.0);
  struct Case {
    std::vector<double> medians;  // candidates 0..count-2; the last is the default
    int pick;
  } cases[] = {
      {{0.97, 0.99}, 2},   // no lead of 3 %
      {{1.5, 1.0}, 2},     // slower
      {{0.98, 0.5}, 1},    // the smallest below 1
      {{0.8, 0.8}, 0},     // ties: the first
      {{0.96}, 0},
      {{0.975, 1.2}, 2},   // smallest below 1 is 0.975, not below 0.97
  };
  for (const Case& c : cases) {
    // The default has no median of its own, so the count is one more than the list. For {0.97,
    // 0.99} the count is 3 and the answer 2, the default, because 0.97 itself is not below the
    // limit.
    EXPECT_EQ(pick_by_medians(c.medians.data(), int(c.medians.size()) + 1), c.pick);
  }
}

// Backends whose matmul_q8 costs one or four reference products.
void matmul_q8_four_times(float* out, size_t out_stride, const int8_t* w, const float* ws,
                          const float* bias, uint32_t n, const Q8Rows& act, bool acc) {
  // Without acc each pass writes the same output again, so only the time grows.
  for (int i = 0; i < 4; ++i) ref::matmul_q8(out, out_stride, w, ws, bias, n, act, acc);
}
KernelEntries slow_entries() {
  KernelEntries e = kRefBackend.entries;
  e.matmul_q8 = matmul_q8_four_times;
  return e;
}
const KernelBackend kFast = {"fast", "fast", kNone, 1, kRefBackend.entries};
const KernelBackend kSlow = {"slow", "slow", kNone, 1, slow_entries()};

// Measures real time; a factor of four is far beyond the 3 percent lead. The fast build is placed
// first, last and in the middle, so neither position nor being the default can explain the win.
TEST(RaceBackends, TheFasterBuildWins) {
  const KernelBackend* fast_first[] = {&kFast, &kSlow};
  EXPECT_EQ(race_backends(fast_first, 2), 0);
  const KernelBackend* slow_first[] = {&kSlow, &kFast};
  EXPECT_EQ(race_backends(slow_first, 2), 1);
  const KernelBackend* three[] = {&kSlow, &kFast, &kSlow};
  EXPECT_EQ(race_backends(three, 3), 1);
}

TEST(ProcessChoice, UnusableNameFailsButKernelsStillRun) {
  setenv("ZELVOR_KERNELS", "NEON", 1);
  char msg[160];
  EXPECT_EQ(kernels_choose(msg, sizeof msg), nullptr);
  EXPECT_STREQ(msg, "ZELVOR_KERNELS=NEON is not among this build's backends");
  float x = 0.0f;
  silu(&x, 1);  // falls back to the best runnable backend
  EXPECT_EQ(x, 0.0f);
  EXPECT_NE(kernels_describe(), nullptr);
  // The variable is removed before the next choice, which then goes by processor and must succeed:
  // the earlier failure was not kept.
  unsetenv("ZELVOR_KERNELS");
  const KernelBackend* b = kernels_choose(msg, sizeof msg);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(kernels_describe(), b->description);
}

TEST(BackendTable, RefIsLastAndNamesAreUnique) {
  const BackendTable t = kernel_backends();
  ASSERT_GE(t.count, 1);
  EXPECT_EQ(t.backends[t.count - 1], &kRefBackend);
  std::set<std::string> names;
  for (int i = 0; i < t.count; ++i) EXPECT_TRUE(names.insert(t.backends[i]->name).second);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(kRefBackend.description).rfind("ref (", 0), 0u);
}

}  // namespace
}  // namespace zelvor
