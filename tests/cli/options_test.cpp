/*
 * Checks how the command line becomes either a set of options or one error message. Arguments are
 * taken in order, files and options may be mixed, and the first bad argument decides the error.
 * The format name and the presence of files are judged only after the arguments have been read, in
 * that order. The environment supplies nothing but a default thread count, passed in as a value so
 * that the tests need not touch the real environment.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/usage.h"

namespace zelvor {
namespace {

using Args = std::vector<std::string>;

// Defaults to an ordinary run with no thread count in the environment, so each test spells out
// only what it varies.
ParseResult parse(const Args& args, bool bench = false, std::optional<std::string> env = std::nullopt) {
  return parse_options(args, bench, env);
}

struct FailureCase {
  const char* what;
  Args args;
  bool bench;
  std::string error;
};

TEST(ParseOptions, FailuresNameTheFirstProblem) {
  const std::string usage(usage_text());
  // The usage text follows only unknown options and a missing file list; bad values get the
  // message alone. The order of checks shows in pairs: -f doc with no files complains about the
  // format, but -f doc -t x complains about the number, because that is found while the arguments
  // are still being read.
  const FailureCase cases[] = {
      {"help after a file", {"a.wav", "--help"}, false, "no option --help\n" + usage},
      {"version after a file", {"a.wav", "--version"}, false, "no option --version\n" + usage},
      {"unknown long", {"--fast", "a.wav"}, false, "no option --fast\n" + usage},
      {"short options never combine", {"-qt", "2", "a.wav"}, false, "no option -qt\n" + usage},
      {"option and value never joined", {"--threads=2", "a.wav"}, false, "no option --threads=2\n" + usage},
      {"ref outside bench", {"--ref", "refs", "a.wav"}, false, "no option --ref\n" + usage},
      {"unknown format lowercased", {"-f", "Doc", "a.wav"}, false, "no format doc: txt, md, srt, vtt or json"},
      {"lowercased beyond ASCII", {"-f", "D\u00D6C", "a.wav"}, false, "no format d\u00F6c: txt, md, srt, vtt or json"},
      {"lowercased Greek", {"-f", "\u03A4\u03A7\u03A4", "a.wav"}, false,
       "no format \u03C4\u03C7\u03C4: txt, md, srt, vtt or json"},
      {"model last", {"a.wav", "-m"}, false, "-m needs a value"},
      {"long name as typed", {"a.wav", "--model"}, false, "--model needs a value"},
      {"ref last in bench", {"x", "--ref"}, true, "--ref needs a value"},
      {"threads not a number", {"-t", "two", "a.wav"}, false, "-t needs a number"},
      {"threads sign only", {"--threads", "+", "a.wav"}, false, "--threads needs a number"},
      {"threads empty", {"-t", "", "a.wav"}, false, "-t needs a number"},
      {"threads with space", {"-t", " 2", "a.wav"}, false, "-t needs a number"},
      {"threads fraction", {"-t", "2.0", "a.wav"}, false, "-t needs a number"},
      {"threads above int32", {"-t", "2147483648", "a.wav"}, false, "-t needs a number"},
      {"threads below int32", {"-t", "-2147483649", "a.wav"}, false, "-t needs a number"},
      {"threads missing value", {"a.wav", "-t"}, false, "-t needs a value"},
      {"standard input", {"-"}, false, "reads files, not standard input"},
      {"no files", {"-q"}, false, "no files given\n" + usage},
      {"no files in bench", {}, true, "no files given\n" + usage},
      {"format checked before files", {"-f", "doc"}, false, "no format doc: txt, md, srt, vtt or json"},
      {"first problem wins", {"--nope", "-m"}, false, "no option --nope\n" + usage},
      {"options before the format check", {"-f", "doc", "-t", "x"}, false, "-t needs a number"},
      {"not UTF-8", {"a\xff.wav"}, false,
       "a\xEF\xBF\xBD.wav is not valid UTF-8 text; name files and options in UTF-8"},
      {"value not UTF-8", {"-o", "\xc3", "a.wav"}, false,
       "\xEF\xBF\xBD is not valid UTF-8 text; name files and options in UTF-8"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.args, c.bench);
    EXPECT_FALSE(r.options) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

TEST(ParseOptions, ValuesAndFlags) {
  // An option that takes a value consumes the next argument whatever it looks like, so -2 and
  // -weird are values here. The empty string and the words models and download are kept as files,
  // in the order given.
  ParseResult r = parse({"-f", "SRT", "one.mp3", "-m", "-weird", "--times", "-q", "--cpu", "-o", "out", "",
                         "-t", "-2", "models", "download"});
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_EQ(o.format, "srt");
  EXPECT_EQ(o.model, "-weird");  // a value is the next argument, even with a dash
  EXPECT_EQ(o.output, "out");
  EXPECT_EQ(o.threads, -2);
  EXPECT_TRUE(o.times && o.quiet && o.cpu);
  EXPECT_FALSE(o.speakers);
  EXPECT_EQ(o.files, (Args{"one.mp3", "", "models", "download"}));
}

// Short and long spellings write to the same setting, so the later one wins: --threads +7 replaces
// -t 3, and --md replaces --json.
TEST(ParseOptions, LaterOptionsReplaceEarlier) {
  ParseResult r = parse({"--json", "a", "--md", "-t", "3", "--threads", "+7", "-m", "x", "--model", "y"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->format, "md");
  EXPECT_EQ(r.options->threads, 7);
  EXPECT_EQ(r.options->model, "y");
}

// Naming a diarizer implies speakers, but asking for speakers leaves the diarizer unset.
TEST(ParseOptions, DiarizerTurnsSpeakersOn) {
  ParseResult r = parse({"--diarizer", "d.zvm", "a"});
  ASSERT_TRUE(r.options);
  EXPECT_TRUE(r.options->speakers);
  EXPECT_EQ(r.options->diarizer, "d.zvm");
  EXPECT_TRUE(parse({"--speakers", "a"}).options->speakers);
  EXPECT_FALSE(parse({"--speakers", "a"}).options->diarizer);
}

// The folder after --ref is consumed as its value and must not turn up among the files.
TEST(ParseOptions, RefInBenchTakesAFolder) {
  ParseResult r = parse({"--json", "--ref", "refs", "clips"}, true);
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->reference_dir, "refs");
  EXPECT_EQ(r.options->format, "json");
  EXPECT_EQ(r.options->files, (Args{"clips"}));
}

// A bad value in the environment falls back to 0 without an error, whereas the same text after -t
// stops the parse. An explicit -t beats the environment: 4 there and 6 on the command line give 6.
TEST(ParseOptions, ThreadsFromEnvironment) {
  struct Case {
    std::optional<std::string> env;
    Args args;
    int32_t threads;
  } cases[] = {
      {std::nullopt, {"a"}, 0},
      {"", {"a"}, 0},
      {"4", {"a"}, 4},
      {"-3", {"a"}, -3},
      {"four", {"a"}, 0},
      {"99999999999", {"a"}, 0},
      {"4", {"a", "-t", "6"}, 6},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.args, false, c.env);
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->threads, c.threads) << c.env.value_or("(unset)");
  }
}

// The result is optional, so a valid zero such as +0 stays distinct from a refusal. The value sets
// the limit, not the number of digits: leading zeros are fine, while a number too big even for 64
// bits must be refused rather than wrapped. At most one sign is allowed, and the rest must be
// decimal digits to the end.
TEST(ParseThreadCount, Bounds) {
  EXPECT_EQ(parse_thread_count("2147483647"), 2147483647);
  EXPECT_EQ(parse_thread_count("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_thread_count("+0"), 0);
  EXPECT_EQ(parse_thread_count("000000000000000000012"), 12);
  EXPECT_FALSE(parse_thread_count("2147483648"));
  EXPECT_FALSE(parse_thread_count("99999999999999999999999"));
  EXPECT_FALSE(parse_thread_count("--1"));
  EXPECT_FALSE(parse_thread_count("1e3"));
  EXPECT_FALSE(parse_thread_count("0x10"));
}

}  // namespace
}  // namespace zelvor
