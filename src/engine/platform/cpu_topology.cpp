/*
 * Groups the logical processors the process may use into physical cores, picks out those of the
 * highest capacity, and runs a function on them in parallel. Counts and masks are read afresh from
 * the affinity mask and sysfs on each call, so they follow a change of affinity. run_on_fast_cores
 * creates and pins its threads first, releases them together, and joins them before it returns.
 */
#include "engine/platform/cpu_topology.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "engine/platform/cpu_topology_sysfs.h"
#include "engine/platform/thread_start.h"
#include "engine/platform/throttle.h"

namespace zelvor {

namespace {

constexpr const char* kSysfsCpu = "/sys/devices/system/cpu";
constexpr int kMostPinned = 16;

// Leaves *value untouched when the file is missing or holds no number, so callers preset their
// default.
bool read_long(const std::string& path, long* value) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%ld", value) == 1;
  std::fclose(f);
  return ok;
}

cpu_set_t process_mask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Fails, for one, when the kernel's mask is larger than cpu_set_t; processor 0 then stands in,
  // so the mask is not empty.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    CPU_ZERO(&mask);
    CPU_SET(0, &mask);
  }
  return mask;
}

// Never returns an empty list, which fast_core_masks relies on when it reads cores[0].
std::vector<CpuCore> process_cores() {
  std::vector<CpuCore> cores = read_cpu_cores(kSysfsCpu, process_mask());
  if (cores.empty()) {
    CpuCore all;
    all.mask = process_mask();
    cores.push_back(all);
  }
  return cores;
}

}  // namespace

std::vector<CpuCore> read_cpu_cores(const std::string& root, const cpu_set_t& allowed) {
  std::map<std::pair<long, long>, size_t> index;  // (package, core) -> position in cores
  std::vector<CpuCore> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    const std::string dir = root + "/cpu" + std::to_string(cpu);
    long package = 0, core = 0, capacity = 0;
    std::pair<long, long> key;
    if (read_long(dir + "/topology/physical_package_id", &package) &&
        read_long(dir + "/topology/core_id", &core)) {
      key = {package, core};
    } else {
      key = {-1, cpu};  // unknown topology: a core of its own
    }
    read_long(dir + "/cpu_capacity", &capacity);
    // Hyper-thread siblings share a key: if cpu0 and cpu4 are both package 0, core 0, the second
    // emplace finds the first entry and both bits land in one mask.
    auto [it, fresh] = index.emplace(key, cores.size());
    if (fresh) {
      CpuCore c;
      CPU_ZERO(&c.mask);
      c.capacity = capacity;
      cores.push_back(c);
    }
    CpuCore& c = cores[it->second];
    CPU_SET(cpu, &c.mask);
    if (capacity > c.capacity) c.capacity = capacity;
  }
  return cores;
}

// Capacities 1024, 1024 and 446 give 2; with no capacity files all are 0 and every core counts as
// fast.
int count_fast_cores(const std::vector<CpuCore>& cores) {
  long best = 0;
  bool any = false;
  for (const CpuCore& c : cores) {
    if (!any || c.capacity > best) best = c.capacity;
    any = true;
  }
  int n = 0;
  for (const CpuCore& c : cores) n += c.capacity == best;
  return n > 0 ? n : 1;
}

int cpu_cores() {
  const size_t n = process_cores().size();
  return n > 0 ? int(n) : 1;
}

int cpu_fast_cores() { return count_fast_cores(process_cores()); }

// 8 cores give 256; 100 cores give 400.
int cpu_thread_limit() { return std::max(256, 4 * cpu_cores()); }

std::vector<cpu_set_t> fast_core_masks(int most) {
  const std::vector<CpuCore> cores = process_cores();
  long best = cores[0].capacity;
  for (const CpuCore& c : cores) best = c.capacity > best ? c.capacity : best;
  std::vector<cpu_set_t> masks;
  for (const CpuCore& c : cores) {
    if (int(masks.size()) >= most) break;
    if (c.capacity == best) masks.push_back(c.mask);
  }
  // Reached when `most` is 0 or less, since some core always has the best capacity.
  if (masks.empty()) masks.push_back(process_mask());
  return masks;
}

namespace {

struct FastCoreRun {
  FastCoreFunction function = nullptr;
  void* argument = nullptr;
  std::mutex lock;
  std::condition_variable go;
  bool released = false;
  int count = 0;
};

struct FastCoreThread {
  FastCoreRun* run = nullptr;
  int index = 0;
  int result = 0;
};

void* fast_core_main(void* p) {
  auto* t = static_cast<FastCoreThread*>(p);
  FastCoreRun* run = t->run;
  {
    // Held back until every thread exists and is pinned, so all see the same count.
    std::unique_lock<std::mutex> lk(run->lock);
    run->go.wait(lk, [run] { return run->released; });
  }
  const ThrottleSetting previous = throttle_off();
  t->result = run->function(run->argument, t->index, run->count);
  throttle_restore(previous);
  return nullptr;
}

}  // namespace

int run_on_fast_cores(FastCoreFunction function, void* argument) {
  // The cap keeps the loop index within the two arrays below.
  const std::vector<cpu_set_t> masks = fast_core_masks(kMostPinned);
  FastCoreRun run;
  run.function = function;
  run.argument = argument;
  FastCoreThread threads[kMostPinned];
  pthread_t handles[kMostPinned];
  int created = 0;
  for (size_t i = 0; i < masks.size(); ++i) {
    threads[i].run = &run;
    threads[i].index = int(i);
    // Stopping at the first failure keeps the indices contiguous from 0 to created - 1.
    if (thread_start(&handles[i], fast_core_main, &threads[i]) != 0) break;
    pthread_setaffinity_np(handles[i], sizeof(cpu_set_t), &masks[i]);  // best effort
    ++created;
  }
  if (created == 0) {
    const ThrottleSetting previous = throttle_off();
    const int result = function(argument, 0, 1);
    throttle_restore(previous);
    return result;
  }
  {
    // Threads read count only after seeing released under this lock. They also point into this
    // stack frame, so it must outlive them: hence the joins below.
    std::lock_guard<std::mutex> lk(run.lock);
    run.count = created;
    run.released = true;
  }
  run.go.notify_all();
  for (int i = 0; i < created; ++i) pthread_join(handles[i], nullptr);
  return threads[0].result;
}

}  // namespace zelvor
