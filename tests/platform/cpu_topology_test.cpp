/*
 * Checks how logical CPUs are grouped into physical cores and how the fast ones among them are
 * chosen, first on made-up sysfs trees and then on the machine running the test. The trees go
 * through read_cpu_cores and count_fast_cores, so their results are exact numbers. On the real
 * machine the counts are unknown, so the tests compare cpu_cores, cpu_fast_cores, fast_core_masks
 * and run_on_fast_cores with one another. The last test covers the clock, the throttle setting and
 * the feature lookup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include <pthread.h>

#include "engine/platform/clock.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/cpu_topology.h"
#include "engine/platform/cpu_topology_sysfs.h"
#include "engine/platform/throttle.h"
#include "../support/temp_dir.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;

// Creates the missing folders first, because an ofstream does not, and ends the text with a
// newline as sysfs does.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

// cpuN: (package, core, capacity or -1 for none).
struct FakeCpu {
  int package, core;
  long capacity;
};

// CPU_ZERO has to come first, since a local cpu_set_t starts with undefined bits.
cpu_set_t mask_of(std::initializer_list<int> cpus) {
  cpu_set_t m;
  CPU_ZERO(&m);
  for (int c : cpus) CPU_SET(c, &m);
  return m;
}

// A core is told apart by package and core id together: CPUs 0 and 2 of the first case share (0,
// 0) and make one core, while core 0 of two packages makes two. Fast cores are those of the
// highest capacity, so 512, 512, 1024, 1024, 1024 gives 3; with no capacities all count as fast.
TEST(CpuTopology, CountsPhysicalAndFastCores) {
  struct Case {
    const char* name;
    std::vector<FakeCpu> cpus;
    cpu_set_t allowed;
    int cores, fast;
  } cases[] = {
      {"two threads per core", {{0, 0, -1}, {0, 1, -1}, {0, 0, -1}, {0, 1, -1}},
       mask_of({0, 1, 2, 3}), 2, 2},
      {"big.LITTLE", {{0, 0, 512}, {0, 1, 512}, {0, 2, 1024}, {0, 3, 1024}, {0, 4, 1024}},
       mask_of({0, 1, 2, 3, 4}), 5, 3},
      {"affinity leaves out a big core", {{0, 0, 512}, {0, 1, 1024}, {0, 2, 1024}},
       mask_of({0, 1}), 2, 1},
      {"same core id in two packages", {{0, 0, -1}, {1, 0, -1}}, mask_of({0, 1}), 2, 2},
      {"unreadable topology", {}, mask_of({0, 1, 2}), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // The position in the list becomes the CPU number. With an empty list no file is written, and
    // each allowed CPU is then expected to count as a core of its own.
    for (size_t i = 0; i < c.cpus.size(); ++i) {
      const fs::path cpu = dir.path() / ("cpu" + std::to_string(i));
      put(cpu / "topology/physical_package_id", std::to_string(c.cpus[i].package));
      put(cpu / "topology/core_id", std::to_string(c.cpus[i].core));
      if (c.cpus[i].capacity >= 0) put(cpu / "cpu_capacity", std::to_string(c.cpus[i].capacity));
    }
    const std::vector<CpuCore> cores = read_cpu_cores(dir.path().string(), c.allowed);
    EXPECT_EQ(int(cores.size()), c.cores);
    EXPECT_EQ(count_fast_cores(cores), c.fast);
    // A CPU missing from the masks would lower this sum, and one placed in two cores would raise
    // it.
    int logical = 0;
    for (const CpuCore& core : cores) logical += CPU_COUNT(&core.mask);
    EXPECT_EQ(logical, CPU_COUNT(&c.allowed));
  }
}

TEST(CpuTopology, ThisMachine) {
  EXPECT_GE(cpu_cores(), 1);
  EXPECT_GE(cpu_fast_cores(), 1);
  EXPECT_LE(cpu_fast_cores(), cpu_cores());
  EXPECT_EQ(int(fast_core_masks(16).size()), std::min(cpu_fast_cores(), 16));
  EXPECT_EQ(fast_core_masks(1).size(), 1u);
}

// Each call sets the bit of its index, so four threads leave 1 + 2 + 4 + 8 = 15, which is (1 << 4)
// - 1. A repeated index would leave a gap.
TEST(RunOnFastCores, EachThreadPinnedWithItsIndex) {
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> index_mask{0};
    std::atomic<int> count{-1};
    std::atomic<int> pinned{1};
  } seen;
  const int result = run_on_fast_cores(
      [](void* a, int index, int count) {
        auto* s = static_cast<Seen*>(a);
        s->calls++;
        s->index_mask |= 1 << index;
        s->count = count;
        cpu_set_t m;
        if (pthread_getaffinity_np(pthread_self(), sizeof m, &m) != 0) s->pinned = 0;
        // The value differs by thread, so a result of 100 shows that it came from index 0.
        return 100 + index;
      },
      &seen);
  const int expected = std::min(cpu_fast_cores(), 16);
  EXPECT_EQ(result, 100);
  EXPECT_EQ(seen.calls.load(), expected);
  EXPECT_EQ(seen.count.load(), expected);
  EXPECT_EQ(seen.index_mask.load(), (1 << expected) - 1);
  EXPECT_EQ(seen.pinned.load(), 1);
}

TEST(Platform, ClockThrottleAndFeatures) {
  const double a = now_seconds();
  const double b = now_seconds();
  EXPECT_GE(b, a);
  const ThrottleSetting prev = throttle_off();
  EXPECT_EQ(prev.control_mask, 0u);
  // Puts back the setting that throttle_off replaced, so that the change does not outlast this
  // test.
  throttle_restore(prev);
  EXPECT_FALSE(cpu_has_feature("no-such-feature"));
  EXPECT_FALSE(cpu_has_feature(""));
#if defined(__x86_64__)
  // AVX-512 features imply AVX2 on every processor that has them.
  if (cpu_has_feature("avx512vnni")) {
    EXPECT_TRUE(cpu_has_feature("avx512f"));
  }
  if (cpu_has_feature("avx512f")) {
    EXPECT_TRUE(cpu_has_feature("avx2"));
  }
#endif
}

}  // namespace
}  // namespace zelvor
