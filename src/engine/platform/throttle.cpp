/*
 * Keeps no state: the setting is all zeros and restoring ignores it.
 */
#include "engine/platform/throttle.h"

namespace zelvor {

ThrottleSetting throttle_off() { return {}; }

void throttle_restore(ThrottleSetting) {}

}  // namespace zelvor
