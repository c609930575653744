/*
 * Settles on one kernel backend and keeps it in an atomic pointer that goes from null to its final
 * value once, so later callers share the answer. A backend named by the caller must be in the
 * table and pass the feature test; with no name, the eligible ones are gathered in table order and
 * may be raced. Both routes and the fallback end in publish, where the first thread wins. A
 * refused name publishes nothing, which leaves room for the fallback.
 */
#include "engine/kernels/choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/kernels/race.h"
#include "engine/platform/cpu_features.h"

namespace zelvor {

namespace {

constexpr int kMostCandidates = 8;

// A failed exchange loads the stored pointer into expected, so the caller gets the backend in
// force and not its own b.
const KernelBackend* publish(ChoiceState* state, const KernelBackend* b) {
  const KernelBackend* expected = nullptr;
  if (state->chosen.compare_exchange_strong(expected, b, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
    return b;
  }
  return expected;  // an earlier choice wins
}

template <class... Args>
void write_message(char* msg, size_t size, const char* format, Args... args) {
  if (!msg || size == 0) return;
  std::snprintf(msg, size, format, args...);
}

}  // namespace

const char* lacks_feature(const char* const* features, FeatureTest has) {
  for (const char* const* f = features; f && **f; ++f) {
    if (!has(*f)) return *f;
  }
  return nullptr;
}

const char* cpu_lacks(const char* const* features) {
  return lacks_feature(features, cpu_has_feature);
}

int collect_candidates(const Chooser& c, const KernelBackend* out[8]) {
  int count = 0;
  for (int i = 0; i < c.table.count && count < kMostCandidates; ++i) {
    const KernelBackend* b = c.table.backends[i];
    if (lacks_feature(b->features, c.has)) continue;
    out[count++] = b;
    // An eligible backend without measure_next closes the list: if A has it and B does not, out is
    // A, B and a later C is left out.
    if (!b->measure_next) break;
  }
  return count;
}

const KernelBackend* choose_backend(const Chooser& c, const char* env, char* msg, size_t size) {
  ChoiceState* state = c.state;
  const bool named = env && *env;
  const KernelBackend* chosen = state->chosen.load(std::memory_order_acquire);
  // A named request goes on past an existing choice so that a bad name is still reported.
  if (chosen && !named) return chosen;

  if (named) {
    const KernelBackend* b = nullptr;
    for (int i = 0; i < c.table.count && !b; ++i) {
      if (!std::strcmp(c.table.backends[i]->name, env)) b = c.table.backends[i];
    }
    if (!b) {
      write_message(msg, size, "ZELVOR_KERNELS=%s is not among this build's backends", env);
      return nullptr;
    }
    if (const char* missing = lacks_feature(b->features, c.has)) {
      write_message(msg, size, "ZELVOR_KERNELS=%s uses %s, which this CPU does not have", env,
                    missing);
      return nullptr;
    }
    return publish(state, b);
  }

  int expected = 0;
  // choosing is not set back to 0, so the thread that wins it must reach a publish or the waiters
  // spin forever.
  if (!state->choosing.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    // Another thread is choosing (or a named choice is being published): wait for it.
    while (!(chosen = state->chosen.load(std::memory_order_acquire))) {
    }
    return chosen;
  }
  const KernelBackend* candidates[kMostCandidates];
  const int count = collect_candidates(c, candidates);
  // This entry is taken without a feature test, and the table must not be empty.
  if (count == 0) return publish(state, c.table.backends[c.table.count - 1]);
  int pick = count - 1;
  if (count > 1 && c.race) {
    // chosen may still be null here, so the race must not use the public kernel functions: they
    // would come back and wait for this very thread.
    pick = c.race(candidates, count);
    if (pick < 0 || pick >= count) pick = count - 1;
  }
  return publish(state, candidates[pick]);
}

const KernelBackend* choose_fallback(const Chooser& c) {
  for (int i = 0; i < c.table.count; ++i) {
    const KernelBackend* b = c.table.backends[i];
    if (!lacks_feature(b->features, c.has)) return publish(c.state, b);
  }
  return publish(c.state, c.table.backends[c.table.count - 1]);
}

const Chooser& process_chooser() {
  static ChoiceState state;
  static const Chooser chooser = {kernel_backends(), cpu_has_feature, race_backends, &state};
  return chooser;
}

const KernelBackend* kernels_choose(char* msg, size_t size) {
  return choose_backend(process_chooser(), std::getenv("ZELVOR_KERNELS"), msg, size);
}

}  // namespace zelvor
