#pragma once

namespace zelvor {

// Seconds on a monotonic clock (arbitrary origin).
double now_seconds();

}  // namespace zelvor
