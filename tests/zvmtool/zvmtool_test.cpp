// zvmtool as a user runs it: make, check and info.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/program_run.h"
#include "../support/temp_dir.h"

namespace zelvor {
namespace {

// ZELVOR_BINARY_DIR must be defined by the build as a string literal, since it is joined to the
// path by literal concatenation.
const std::string kTool = ZELVOR_BINARY_DIR "/tools/zvmtool/zvmtool";

// No shell stands in between, so arguments such as " -1" or a name with spaces reach the tool
// exactly as written.
test::ProgramRun zvmtool(const std::vector<std::string>& args) { return test::run_program(kTool, args); }

TEST(Zvmtool, MakeCheckInfo) {
  test::TempDir dir;
  // An --arch that agrees with the preset is allowed.
  const std::vector<std::string> extra[] = {{}, {"--arch", "sortformer"}};
  // Indexes extra in step with the presets: "tiny" runs without --arch, "tiny-diarizer" with the
  // matching one. A new preset needs its own entry there.
  int n = 0;
  for (const char* preset : {"tiny", "tiny-diarizer"}) {
    std::string path = (dir / (std::string(preset) + ".zvm")).string();
    std::vector<std::string> args = {"make", "--preset", preset, "--seed", "5", path};
    // The path is the last argument, so the options go in just before it.
    args.insert(args.end() - 1, extra[n].begin(), extra[n].end());
    n++;
    auto made = zvmtool(args);
    ASSERT_EQ(made.status, 0) << made.err;
    auto checked = zvmtool({"check", path});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "ok\n");
    auto info = zvmtool({"info", path});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("name: " + std::string(preset)), std::string::npos);
    EXPECT_NE(info.out.find("  sample_rate              whole 16000"), std::string::npos);
    EXPECT_NE(info.out.find("  mel.fb"), std::string::npos);
    EXPECT_NE(info.out.find("seed = 5"), std::string::npos);
    // The frame length belongs to the bound model, not the raw file: 0.08 s at 16000 samples a
    // second is 1280 samples.
    EXPECT_NE(info.out.find("bound:\n  frame seconds: 0.08"), std::string::npos) << info.out;
  }
}

// The first two files differ only in path, so equal bytes also show that neither the path nor the
// time of writing gets into the model. The third shows that the seed does reach the contents.
TEST(Zvmtool, SameSeedSameBytes) {
  test::TempDir dir;
  std::string a = (dir / "a.zvm").string(), b = (dir / "b.zvm").string(), c = (dir / "c.zvm").string();
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", "--seed", "9", a}).status, 0);
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", "--seed", "9", b}).status, 0);
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", "--seed", "10", c}).status, 0);
  EXPECT_EQ(test::read_file(a), test::read_file(b));
  EXPECT_NE(test::read_file(a), test::read_file(c));
}

TEST(Zvmtool, ExplicitHyperparameters) {
  test::TempDir dir;
  std::string path = (dir / "m.zvm").string();
  // Each --set changes one value over the preset, and a list such as the durations is a single
  // argument with commas.
  auto made = zvmtool({"make", "--preset", "tiny", "--set", "vocab=300", "--set", "durations=0,2,4",
                       "--set", "n_layers=1", "--name", "custom", path});
  ASSERT_EQ(made.status, 0) << made.err;
  auto info = zvmtool({"info", path});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("name: custom"), std::string::npos);
  // Pieces take ids 0 to 299, so the blank is the next id, 300.
  EXPECT_NE(info.out.find("vocab 300 (blank 300)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("durations 0 2 4"), std::string::npos);
  EXPECT_NE(info.out.find("encoder: 1 layers"), std::string::npos);

  // Shapes the kernels cannot take are written as asked and refused by check.
  std::string odd = (dir / "odd.zvm").string();
  // --arch is enough without a preset. Making succeeds with status 0 here, so the refusal has to
  // come from check.
  ASSERT_EQ(zvmtool({"make", "--arch", "parakeet-tdt", "--set", "n_fft=1000", odd}).status, 0);
  auto refused = zvmtool({"check", odd});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, odd + ": the model's shapes are not ones zelvor's kernels take\n");
}

TEST(Zvmtool, Refusals) {
  test::TempDir dir;
  std::string path = (dir / "m.zvm").string();
  // Each err is only the start of the expected message, so usage text or the upper limit of a
  // range may follow. The seed 18446744073709551616 is 2^64, one more than 64 bits hold. " -1" is
  // there because strtoull-style parsing skips the space and wraps the minus into a huge number.
  // The 64-byte name is one byte over the limit. The ".partial" in the last message shows that
  // make writes under that name beside the target.
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"make", "--preset", "huge", path}, "zvmtool: no preset huge"},
      {{"make", "--preset", "tiny", "--set", "colour=blue", path},
       "zvmtool: cannot set colour to blue"},
      {{"make", "--preset", "tiny", "--set", "d_model=-3", path}, "zvmtool: cannot set d_model"},
      {{"make", "--arch", "whisper", path}, "zvmtool: the architecture is parakeet-tdt or sortformer"},
      {{"make", "--preset", "tiny", "--arch", "whisper", path},
       "zvmtool: the architecture is parakeet-tdt or sortformer, not whisper"},
      {{"make", "--preset", "tiny", "--arch", "sortformer", path},
       "zvmtool: the preset tiny is a parakeet-tdt model, not sortformer"},
      {{"make", "--preset", "tiny"}, "usage: zvmtool make"},
      {{"make", "--seed", "-1", path}, "zvmtool: --seed wants a whole number from 0 to"},
      {{"make", "--seed", "18446744073709551616", path},
       "zvmtool: --seed wants a whole number from 0 to"},
      {{"make", "--seed", "7x", path}, "zvmtool: --seed wants a whole number from 0 to"},
      {{"make", "--seed", " -1", path}, "zvmtool: --seed wants a whole number from 0 to"},
      {{"check", (dir / "missing.zvm").string()},
       (dir / "missing.zvm").string() + ": No such file or directory"},
      {{"info", (dir / "missing.zvm").string()},
       (dir / "missing.zvm").string() + ": No such file or directory"},
      {{"frobnicate"}, "zvmtool: unknown command frobnicate"},
      {{"make", "--preset", "tiny", "--name", std::string(64, 'n'), path},
       "zvmtool: --name takes at most 63 bytes"},
      {{"make", "--preset", "tiny", (dir / "no" / "m.zvm").string()},
       "zvmtool: " + (dir / "no" / "m.zvm").string() + ".partial: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto run = zvmtool(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
  }
  // The make cases with a target, except the one in a missing folder, share this path, so one look
  // after the loop shows that no refusal left a model there.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Help that was asked for goes to standard output with status 0. That differs from a make without
// a path, in the refusals above, which prints its usage to standard error and returns 1.
TEST(Zvmtool, HelpAfterACommandShowsTheUsage) {
  const std::vector<std::string> asks[] = {{"help"}, {"info", "--help"}, {"check", "-h"}, {"make", "--help"}};
  for (const auto& args : asks) {
    auto run = zvmtool(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args);
    EXPECT_TRUE(run.out.starts_with("usage: zvmtool info FILE")) << run.out;
    EXPECT_EQ(run.err, "") << testing::PrintToString(args);
  }
}

// Only a regular file is replaced: a pipe (like a device) stays what it was.
TEST(Zvmtool, MakeLeavesWhatIsNoRegularFile) {
  test::TempDir dir;
  std::string pipe = (dir / "pipe").string();
  // Nothing holds the other end of the pipe, and a plain open of it would block until something
  // did. The tool therefore has to find out the file's type before opening it, or this test hangs.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto run = zvmtool({"make", "--preset", "tiny", pipe});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zvmtool: " + pipe + ": not a regular file; name a new file or a model to replace\n");
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_FALSE(std::filesystem::exists(pipe + ".partial"));
}

// Only an empty file or a model is replaced: a recording or a text named by a slip is kept.
TEST(Zvmtool, MakeReplacesOnlyAModelOrAnEmptyFile) {
  test::TempDir dir;
  const std::string model = (dir / "old.zvm").string();
  // A real model made with seed 1, so that the run with seed 2 below replaces an existing one.
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", "--seed", "1", model}).status, 0);
  test::write_file(dir / "empty.zvm", "");
  // The length 12 is given because the WAV header holds zero bytes (4 + 1 + 3 + 4); without it the
  // string would end after the fifth byte.
  const std::pair<const char*, std::string> kept[] = {
      {"talk.wav", std::string("RIFF\x24\0\0\0WAVE", 12)}, {"notes.txt", "x"}};
  for (const auto& [name, bytes] : kept) {
    const std::string path = (dir / name).string();
    test::write_file(path, bytes);
    auto run = zvmtool({"make", "--preset", "tiny", path});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "zvmtool: " + path + ": not a zelvor model; name a new file or a model to replace\n");
    EXPECT_EQ(test::read_file(path), bytes) << name;
  }
  for (const std::string path : {model, (dir / "empty.zvm").string()}) {
    auto run = zvmtool({"make", "--preset", "tiny", "--seed", "2", path});
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    EXPECT_EQ(zvmtool({"check", path}).out, "ok\n") << path;
  }
}

// Output that never arrived is a failure: "ok" lost on a full disk is no check passed.
TEST(Zvmtool, UnwritableOutputFailsEveryCommand) {
  // Writes to /dev/full fail with "No space left on device", which gives a full disk without
  // filling one. It is a Linux device, so elsewhere the test is skipped.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  test::TempDir dir;
  std::string path = (dir / "m.zvm").string();
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", path}).status, 0);
  const std::vector<std::string> commands[] = {{"check", path}, {"info", path}, {"--help"}};
  for (const auto& args : commands) {
    // The shell is needed only for the redirection. With -c, the first argument after the script
    // becomes $0, here the tool, and the rest become "$@". exec replaces the shell, so the status
    // is the tool's own.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", kTool};
    shell.insert(shell.end(), args.begin(), args.end());
    auto run = test::run_program("/bin/sh", shell);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, "zvmtool: couldn't write standard output: No space left on device\n") << args[0];
  }
}

TEST(Zvmtool, MakePastAFileSizeLimitFailsAndLeavesNothing) {
  test::TempDir dir;
  const std::string path = (dir / "m.zvm").string();
  // The limit counts blocks, 512 bytes each in a POSIX shell, so 8 allows 4096 bytes. Passing it
  // raises SIGXFSZ, which by default kills the process; status 1 with a message needs that signal
  // ignored or handled, so that the write fails with an error instead.
  auto run = test::run_program(
      "/bin/sh", {"-c", "ulimit -f 8; exec \"$0\" make --preset tiny \"$1\"", kTool, path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zvmtool: " + path + ": cannot write it (File too large)\n");
  // Looks at the whole folder and not just the path, so a leftover ".partial" file fails too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Zvmtool, KernelChoiceFailureIsTheWholeMessage) {
  test::TempDir dir;
  std::string path = (dir / "m.zvm").string();
  ASSERT_EQ(zvmtool({"make", "--preset", "tiny", path}).status, 0);
  // Only this run gets the variable; the model was made without it, so the failure can come only
  // from check choosing its kernels.
  auto run = test::run_program(kTool, {"check", path}, {{"ZELVOR_KERNELS", "bogus"}});
  EXPECT_EQ(run.status, 1);
  // Compared whole: neither "zvmtool:" nor the path may stand in front, because the fault lies in
  // the environment and not in the model.
  EXPECT_EQ(run.err, "ZELVOR_KERNELS=bogus is not among this build's backends\n");
}

// Writes a model of several hundred megabytes, so the temporary folder needs that much room. The
// bounds, 550 and 700 MiB, are loose enough for small layout changes but catch tensors left out or
// stored in a much wider type.
TEST(Zvmtool, SpeechModelSizedPreset) {
  test::TempDir dir;
  std::string path = (dir / "big.zvm").string();
  auto made = zvmtool({"make", "--preset", "parakeet-0.6b", path});
  ASSERT_EQ(made.status, 0) << made.err;
  uint64_t size = std::filesystem::file_size(path);
  EXPECT_GT(size, 550u << 20);
  EXPECT_LT(size, 700u << 20);
  auto checked = zvmtool({"check", path});
  EXPECT_EQ(checked.out, "ok\n") << checked.err;
}

}  // namespace
}  // namespace zelvor
