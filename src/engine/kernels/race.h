#pragma once
// The timing race between eligible backends: one matmul_q8 workload, run on the fast cores.

#include "engine/kernels/backend.h"

namespace zelvor {

// Returns the index of the chosen candidate; count - 1 (the default) unless another is at
// least 3 % faster by the median of medians, or when the race cannot run.
int race_backends(const KernelBackend* const* candidates, int count);

// Median of v[0..n) (sorts v); the mean of the middle two when n is even.
double median_of(double* v, int n);

// Given the cross-thread medians of candidates 0..count-2 (each timed against the last),
// the index chosen.
int pick_by_medians(const double* medians, int count);

}  // namespace zelvor
