// The built program, run as a user would: what goes to which stream, and the exit status.
#include <gtest/gtest.h>

#include "../support/program_run.h"
#include "../support/temp_dir.h"

namespace zelvor {
namespace {

using test::run_program;

const std::string kProgram = ZELVOR_BINARY_DIR "/src/cli/zelvor-cli";

std::string usage() { return test::read_file(ZELVOR_SOURCE_DIR "/tests/cli/usage.golden"); }

TEST(Program, UsageAndVersionGoToStandardOutput) {
  const std::vector<std::string> usage_forms[] = {{}, {"-h"}, {"help"}, {"--help"}, {"--help", "a.wav"}};
  for (const auto& args : usage_forms) {
    auto run = run_program(kProgram, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, usage()) << testing::PrintToString(args);
    EXPECT_EQ(run.err, "");
  }
  auto run = run_program(kProgram, {"--version", "ignored"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "zelvor-cli 0.9.8\n");
  EXPECT_EQ(run.err, "");
}

TEST(Program, CommandLineFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // The usage follows the message, and the line end of the failure leaves an empty line.
      {{"a.wav", "--help"}, "zelvor-cli: no option --help\n" + usage() + "\n"},
      {{"bench"}, "zelvor-cli: no files given\n" + usage() + "\n"},
      {{"--ref", "refs", "a.wav"}, "zelvor-cli: no option --ref\n" + usage() + "\n"},
      {{"-f", "Doc"}, "zelvor-cli: no format doc: txt, md, srt, vtt or json\n"},
      {{"a.wav", "-m"}, "zelvor-cli: -m needs a value\n"},
      {{"-t", "2147483648", "a.wav"}, "zelvor-cli: -t needs a number\n"},
      {{"-"}, "zelvor-cli: reads files, not standard input\n"},
      {{"bench", "-"}, "zelvor-cli: reads files, not standard input\n"},
      {{"download", "--to", "\xff"},
       "zelvor-cli: \xEF\xBF\xBD is not valid UTF-8 text; name files and options in UTF-8\n"},
  };
  for (const auto& c : cases) {
    auto run = run_program(kProgram, c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.args);
  }
}

TEST(Program, ThreadsEnvironmentIsReadOnlyAsADefault) {
  // A bad ZELVOR_THREADS is ignored silently: the first complaint is about the command line.
  auto run = run_program(kProgram, {"-f", "nope", "a.wav"}, {{"ZELVOR_THREADS", "lots"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zelvor-cli: no format nope: txt, md, srt, vtt or json\n");
}

TEST(Program, CommandsThatCannotRunFailWithStatusOne) {
  // Whatever each command reports, it reports it in the run-ending form and exits 1, never 0
  // with nothing done.
  const std::vector<std::string> commands[] = {{"models", "--bogus"}, {"download"}, {"no-such-file.wav"}};
  for (const auto& args : commands) {
    auto run = run_program(kProgram, args, {}, {"XDG_DATA_HOME", "HOME"});
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(run.err.rfind("zelvor-cli: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("no option"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace zelvor
