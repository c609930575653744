#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvor {

// The parsed command line of the transcribe and bench modes.
struct Options {
  std::vector<std::string> files;
  std::string format = "txt";
  std::optional<std::string> model;
  std::optional<std::string> output;
  std::optional<std::string> reference_dir;  // bench only
  std::optional<std::string> diarizer;
  int32_t threads = 0;  // 0: one per core, chosen by the engine
  bool times = false;
  bool quiet = false;
  bool cpu = false;  // accepted for other platforms' sake; nothing reads it here
  bool speakers = false;
};

struct ParseResult {
  std::optional<Options> options;  // set on success
  std::string error;               // otherwise the message, as "zelvor-cli: {}" prints it
};

// A signed 32-bit whole number: an optional sign, then decimal digits, nothing else.
std::optional<int32_t> parse_thread_count(std::string_view text);

// The refusal of an argument that is not UTF-8 (the system reads every name as text).
std::string not_utf8_message(std::string_view arg);

// Parses the arguments after the command word. threads_env is ZELVOR_THREADS as found in the
// environment (nullopt when unset); a value that is not a number is ignored.
ParseResult parse_options(std::span<const std::string> args, bool bench,
                          const std::optional<std::string>& threads_env);

}  // namespace zelvor
