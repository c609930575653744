/*
 * Turns the argument list into an Options value or a single message, stopping at the first
 * argument it can't accept. The environment's thread count is applied before the loop, so a thread
 * option overrides it, and a repeated option replaces its earlier value. Files and options may be
 * mixed in any order. The format name and the presence of files are checked only once all
 * arguments have been read.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include <array>

#include "cli/usage.h"
#include "util/lower_case.h"
#include "util/utf8.h"

namespace zelvor {

std::optional<int32_t> parse_thread_count(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects empty text and a lone sign, neither of which has a digit.
  if (i == text.size()) return std::nullopt;
  // The limit applies to the magnitude, which may reach 2147483648 for a negative number but only
  // 2147483647 otherwise.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps value small enough that the next multiplication can't
    // overflow 64 bits, however long the text is.
    if (value > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string not_utf8_message(std::string_view arg) {
  return fmt::format("{} is not valid UTF-8 text; name files and options in UTF-8", utf8_sanitize(arg));
}

namespace {

constexpr std::array<std::string_view, 5> kFormats = {"txt", "md", "srt", "vtt", "json"};

ParseResult fail(std::string message) { return ParseResult{std::nullopt, std::move(message)}; }

}  // namespace

ParseResult parse_options(std::span<const std::string> args, bool bench,
                          const std::optional<std::string>& threads_env) {
  Options o;
  if (threads_env)
    if (auto n = parse_thread_count(*threads_env)) o.threads = *n;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!utf8_valid(arg)) return fail(not_utf8_message(arg));

    // The next argument, whatever it looks like; nullptr when there is none.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    auto needs_value = [&] { return fail(fmt::format("{} needs a value", arg)); };

    if (arg == "-") return fail("reads files, not standard input");
    // "-" was refused above, so the size test lets through one-character names and the empty
    // argument, which are kept as files.
    if (arg.size() < 2 || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }

    // Outside bench "--ref" is not recognized here and ends in the "no option" refusal. That also
    // means the final else below is reached only for "--ref".
    const bool takes_value = arg == "-m" || arg == "--model" || arg == "-f" || arg == "--format" ||
                             arg == "-o" || arg == "--output" || arg == "-t" || arg == "--threads" ||
                             arg == "--diarizer" || (bench && arg == "--ref");
    if (takes_value) {
      // Moves i onto the value, so the loop does not read it again as a file or an option.
      const std::string* v = value();
      if (!v) return needs_value();
      if (!utf8_valid(*v)) return fail(not_utf8_message(*v));
      if (arg == "-m" || arg == "--model") {
        o.model = *v;
      } else if (arg == "-f" || arg == "--format") {
        // Lowercasing lets "-f SRT" match the lowercase names in kFormats.
        o.format = unicode_lower(*v);
      } else if (arg == "-o" || arg == "--output") {
        o.output = *v;
      } else if (arg == "-t" || arg == "--threads") {
        auto n = parse_thread_count(*v);
        if (!n) return fail(fmt::format("{} needs a number", arg));
        o.threads = *n;
      } else if (arg == "--diarizer") {
        o.diarizer = *v;
        // Naming a diarizer turns speakers on by itself, without "--speakers".
        o.speakers = true;
      } else {
        o.reference_dir = *v;
      }
    } else if (arg == "--txt" || arg == "--md" || arg == "--srt" || arg == "--vtt" || arg == "--json") {
      // Dropping the two dashes leaves the format name: "--srt" gives "srt".
      o.format = arg.substr(2);
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--times") {
      o.times = true;
    } else if (arg == "--speakers") {
      o.speakers = true;
    } else if (arg == "--cpu") {
      o.cpu = true;
    } else {
      return fail(fmt::format("no option {}\n{}", arg, usage_text()));
    }
  }

  // Only the final format is judged, so "-f doc --txt" is accepted because the later option
  // replaced the unknown name.
  bool known = false;
  for (auto f : kFormats) known = known || o.format == f;
  if (!known) return fail(fmt::format("no format {}: txt, md, srt, vtt or json", o.format));
  if (o.files.empty()) return fail(fmt::format("no files given\n{}", usage_text()));
  return ParseResult{std::move(o), {}};
}

}  // namespace zelvor
