#pragma once
// Processor cores as the engine counts them: physical cores that the process may run on,
// and among them the fast ones (highest efficiency class).

#include <cstddef>
#include <vector>

#include <sched.h>

namespace zelvor {

// Physical cores sharing at least one logical processor with the affinity mask; at least 1.
int cpu_cores();
// cpu_cores restricted to the cores of the highest efficiency class; at least 1.
int cpu_fast_cores();
// The most threads an engine instance runs: max(256, 4 x cpu_cores). Each thread costs its
// stack and the kernels' scratch (most of a megabyte) and more make nothing faster, so a
// count asked above it is lowered to it rather than exhaust memory.
int cpu_thread_limit();

// Affinity masks (core's logical processors AND the process mask) of up to `most` fast cores.
// Never empty: with no usable topology it holds the process mask alone.
std::vector<cpu_set_t> fast_core_masks(int most);

// Runs function(argument, index, count) once on each of up to 16 fast cores at once, each
// thread pinned to its core and with throttling off; returns thread 0's result. If no thread
// can be started, runs once here with index 0 and count 1.
using FastCoreFunction = int (*)(void* argument, int index, int count);
int run_on_fast_cores(FastCoreFunction function, void* argument);

}  // namespace zelvor
