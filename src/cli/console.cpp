#include "cli/console.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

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

bool write_stdout(std::string_view text) {
  size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && written == text.size();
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
