#pragma once
// The topology reader behind cpu_topology.h, open to tests through a sysfs root of their own.

#include <string>
#include <vector>

#include <sched.h>

namespace zelvor {

struct CpuCore {
  cpu_set_t mask;     // the core's logical processors within the allowed set
  long capacity = 0;  // efficiency class: higher is faster; equal on a single-kind machine
};

// Cores of the logical processors in `allowed`, grouped by package and core id from
// ROOT/cpuN/topology; the class comes from ROOT/cpuN/cpu_capacity when present. A processor
// whose topology cannot be read is a core of its own.
std::vector<CpuCore> read_cpu_cores(const std::string& root, const cpu_set_t& allowed);

// How many of `cores` have the highest capacity.
int count_fast_cores(const std::vector<CpuCore>& cores);

}  // namespace zelvor
