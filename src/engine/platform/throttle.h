#pragma once
// Execution-speed power throttling of the calling thread. Linux has no per-thread opt-out,
// so these keep the interface and do nothing ("no previous setting").

#include <cstdint>

namespace zelvor {

struct ThrottleSetting {
  uint32_t control_mask = 0;
  uint32_t state_mask = 0;
};

ThrottleSetting throttle_off();
void throttle_restore(ThrottleSetting previous);

}  // namespace zelvor
