#include "engine/kernels/backend.h"

namespace zelvor {

namespace {
// Preference order, most capable first; the optimised builds join ahead of `ref`.
const KernelBackend* const kBackends[] = {
#if defined(__x86_64__)
    &kAvx512VnniBackend,
    &kAvxVnniBackend,
    &kAvx2Backend,
#endif
#if defined(__aarch64__)
    &kNeonSveBackend,
    &kNeonI8mmBackend,
    &kNeonDpA76Backend,
    &kNeonDpBackend,
    &kNeonBackend,
#endif
    &kRefBackend,
};
}  // namespace

BackendTable kernel_backends() {
  return {kBackends, int(sizeof kBackends / sizeof kBackends[0])};
}

}  // namespace zelvor
