#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zelvor::qnn {

// Per-thread texts: QNN reports through a callback on the calling thread.
constexpr size_t kLoadMessageBytes = 844;
constexpr size_t kLastErrorBytes = 512;

void clear_thread_texts();
char* load_message();        // kLoadMessageBytes
const char* last_error();    // at most kLastErrorBytes - 1 characters

// ZELVOR_QNN_LOG as a number: unset is nullopt-like (-1 returned with `set` false).
int log_env_level(bool* set);
// The level handed to QNN: 2 to 5.
int requested_log_level();

void log_callback(const char* format, int level, uint64_t timestamp, va_list args);

}  // namespace zelvor::qnn
