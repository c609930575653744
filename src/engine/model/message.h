#pragma once
// One-line messages into a caller's buffer, cut to fit.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace zelvor {

// Formats into buf (at most size - 1 bytes and a NUL; nothing when buf is null or size 0) and
// returns -1, so a failing check can `return fail(...)`.
__attribute__((format(printf, 3, 4))) inline int fail(char* buf, size_t size, const char* fmt, ...) {
  if (buf && size) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
  }
  return -1;
}

}  // namespace zelvor
