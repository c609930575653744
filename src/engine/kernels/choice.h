#pragma once
// Choosing the backend for the process. The logic takes its table, feature test, race and
// state as arguments so that tests can drive it with tables of their own.

#include <atomic>
#include <cstddef>

#include "engine/kernels/backend.h"

namespace zelvor {

using FeatureTest = bool (*)(const char* name);

// The first feature of the list (ended by "") that `has` lacks, or null when all are present.
const char* lacks_feature(const char* const* features, FeatureTest has);
// The same for this processor.
const char* cpu_lacks(const char* const* features);

// Races candidates[0..count) and returns the index of the winner (count - 1 by default).
using RaceFunction = int (*)(const KernelBackend* const* candidates, int count);

struct ChoiceState {
  std::atomic<const KernelBackend*> chosen{nullptr};
  std::atomic<int> choosing{0};
};

struct Chooser {
  BackendTable table;
  FeatureTest has;
  RaceFunction race;
  ChoiceState* state;
};

// kernels_choose over a given chooser; `env` is ZELVOR_KERNELS' value or null when unset.
const KernelBackend* choose_backend(const Chooser& c, const char* env, char* msg, size_t size);

// The backend the entry points use when nothing could be chosen: the first one whose features
// are all present, published like any choice.
const KernelBackend* choose_fallback(const Chooser& c);

// The eligible backends the automatic choice races, in preference order (at most 8).
int collect_candidates(const Chooser& c, const KernelBackend* out[8]);

// The chooser of this process: the build's table, this processor, the timing race.
const Chooser& process_chooser();

}  // namespace zelvor
