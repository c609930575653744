/*
 * Collects QNN's error lines and the loader's message in buffers owned by each thread, and echoes
 * log lines to stderr on request. `clear_thread_texts` starts a new attempt; the callback then
 * appends to the error text until the next clear.
 */
#include "engine/qnn/qnn_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvor::qnn {
namespace {
thread_local char t_load_message[kLoadMessageBytes];
thread_local char t_last_error[kLastErrorBytes];
}  // namespace

void clear_thread_texts() {
  t_load_message[0] = '\0';
  t_last_error[0] = '\0';
}

char* load_message() { return t_load_message; }
const char* last_error() { return t_last_error; }

int log_env_level(bool* set) {
  const char* v = std::getenv("ZELVOR_QNN_LOG");
  *set = v != nullptr;
  return v ? std::atoi(v) : 0;
}

int requested_log_level() {
  bool set = false;
  int n = log_env_level(&set);
  // Unset, non-numeric and small values give 2; 9 gives 5.
  if (!set || n < 3) return 2;
  return n > 5 ? 5 : n;
}

void log_callback(const char* format, int level, uint64_t, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (level == 1) {
    size_t used = std::strlen(t_last_error);
    // One byte stays reserved for the terminator. With 510 bytes used, room is 1, too little for
    // the separator, so nothing more is added.
    size_t room = kLastErrorBytes - 1 - used;
    if (used > 0) {
      if (room < 2) room = 0;
      else {
        std::memcpy(t_last_error + used, "; ", 2);
        used += 2;
        room -= 2;
      }
    }
    size_t line = std::strcspn(text, "\n");
    size_t n = line < room ? line : room;
    std::memcpy(t_last_error + used, text, n);
    t_last_error[used + n] = '\0';
  }
  bool set = false;
  int wanted = log_env_level(&set);
  // Compares the unclamped number, so a setting of 1 prints level 1 alone although QNN was asked
  // for level 2.
  if (set && wanted >= level) {
    size_t len = std::strlen(text);
    std::fprintf(stderr, "qnn: %s%s", text, len > 0 && text[len - 1] == '\n' ? "" : "\n");
  }
}

}  // namespace zelvor::qnn
