#include "cli/console.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelvor {

namespace {

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void report_failure(std::string_view message) { write_stderr(fmt::format("zelvor-cli: {}\n", message)); }

void report_file_failure(std::string_view display_name, std::string_view message) {
  write_stderr(fmt::format("zelvor-cli: {}: {}\n", display_name, message));
}

bool write_stdout(std::string_view text, std::string& error) {
  // errno is read only after the call that failed: a successful call may leave any value.
  const size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  int reason = written == text.size() ? 0 : errno;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && written == text.size()) return true;
  if (reason == 0) reason = errno;
  error = fmt::format("couldn't write standard output: {}",
                      reason ? std::strerror(reason) : "not all of it was written");
  return false;
}

int print_results(std::string_view text, int status) {
  std::string error;
  if (write_stdout(text, error)) return status;
  report_failure(error);
  return 1;
}

std::string progress_update(std::string_view text) {
  if (text.empty()) return fmt::format("\r{:79}\r", "");
  // fmt pads by display width, so names in wide scripts still end at column 79.
  return fmt::format("\r{:<79}", text);
}

void show_progress(std::string_view text) { write_stderr(progress_update(text)); }

void clear_progress() { show_progress({}); }

bool progress_wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

}  // namespace zelvor
