/*
 * Chooses a command from the first argument and returns its exit status. When no command word
 * matches, all arguments, the first included, are parsed as a transcribe request. A file named
 * like a command therefore needs a path, such as "./models".
 */
#include "cli/commands.h"

#include <cstdlib>

#include "cli/console.h"
#include "cli/usage.h"
#include "util/utf8.h"

namespace zelvor {

namespace {

std::optional<std::string> threads_from_environment() {
  const char* value = std::getenv("ZELVOR_THREADS");
  if (!value) return std::nullopt;
  // Copied because later changes to the environment may invalidate the pointer from getenv.
  return std::string(value);
}

int parse_and_run(std::span<const std::string> args, bool bench) {
  ParseResult parsed = parse_options(args, bench, threads_from_environment());
  // Missing options mean that parsing failed and that error holds the message.
  if (!parsed.options) {
    report_failure(parsed.error);
    return 1;
  }
  return bench ? run_bench(*parsed.options) : run_transcribe(*parsed.options);
}

}  // namespace

int run_cli(std::span<const std::string> args) {
  if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help")
    return print_results(usage_text(), 0);
  const std::string& first = args[0];
  if (first == "--version") return print_results(std::string(version_text()) + "\n", 0);
  if (first == "models") return run_models();
  if (first == "download") {
    auto rest = args.subspan(1);
    // These arguments bypass parse_options, so its UTF-8 check is made here before the command
    // sees them.
    for (const auto& arg : rest) {
      if (!utf8_valid(arg)) {
        report_failure(not_utf8_message(arg));
        return 1;
      }
    }
    return run_download(rest);
  }
  if (first == "bench") return parse_and_run(args.subspan(1), true);
  return parse_and_run(args, false);
}

}  // namespace zelvor
