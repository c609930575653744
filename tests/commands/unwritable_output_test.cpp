// Results that cannot be written are a failure of every command, never a silent success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "command_fixture.h"
#include "support/temp_dir.h"

namespace zelvor::test {
namespace {

namespace fs = std::filesystem;

TEST(UnwritableOutput, EveryCommandReportsItAndExitsOne) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const CommandFixture& f = command_fixture();
  TempDir dir;
  // The speaker model in place at its catalog size: download has nothing to fetch and only
  // prints where the file is.
  const fs::path speaker = dir / "nemotron-3-diarization.zvm";
  write_file(speaker, "");
  fs::resize_file(speaker, 100'498'048);
  const std::vector<std::string> commands[] = {
      {"--version"},
      {"--help"},
      {"models"},
      {"download", "--to", dir.path().string(), "nemotron-3-diarization"},
      {"bench", "-q", "-m", f.model, f.speech},
      {"bench", "-q", "--json", "-m", f.model, f.speech},
      {"-q", "-m", f.model, f.speech},
  };
  for (const auto& args : commands) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", kCli};
    shell.insert(shell.end(), args.begin(), args.end());
    ProgramRun r = run_program("/bin/sh", shell, {{"HOME", dir.path().string()}}, {"XDG_DATA_HOME"});
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args) << ": " << r.err;
    EXPECT_NE(r.err.find("couldn't write standard output: No space left on device\n"), std::string::npos)
        << testing::PrintToString(args) << ": " << r.err;
  }
}

// A file size limit of 0 makes every write of a transcript fail after its file was made.
ProgramRun run_with_no_room(const std::vector<std::string>& args, const TempDir& home) {
  std::vector<std::string> shell = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", kCli};
  shell.insert(shell.end(), args.begin(), args.end());
  return run_program("/bin/sh", shell, {{"HOME", home.path().string()}}, {"XDG_DATA_HOME"});
}

TEST(UnwritableOutput, ACutTranscriptIsNotLeftBehindButAFileThatWasThereIs) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  const fs::path folder = dir / "out";
  ProgramRun r = run_with_no_room(
      {"-q", "-m", f.model, "--json", "-o", folder.string(), f.speech, f.speech}, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  // Both took the first name in turn: nothing of the first write was left to push the second on.
  const std::string failed = "zelvor-cli: speech.wav: couldn't write " +
                             (folder / "speech.json").string() + ": File too large\n";
  EXPECT_EQ(r.err, failed + failed);
  EXPECT_TRUE(fs::is_empty(folder));

  const fs::path old = dir / "old.json";
  write_file(old, "old");
  r = run_with_no_room({"-q", "-m", f.model, "--json", "-o", old.string(), f.speech}, dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(fs::exists(old));
}

// -o naming a file that is there replaces it only once the whole transcript is written: a
// write that fails leaves the user's file as it was, named directly or by a link, and nothing
// of the attempt beside it.
TEST(UnwritableOutput, AFileThatWasThereKeepsItsBytesWhenTheWriteFails) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::create_directories(dir / "out");
  const fs::path old = dir / "out" / "old.json";
  write_file(old, "old");
  fs::create_symlink(old, dir / "out" / "link.json");
  for (const char* name : {"old.json", "link.json"}) {
    const fs::path output = dir / "out" / name;
    ProgramRun r = run_with_no_room({"-q", "-m", f.model, "--json", "-o", output.string(), f.speech}, dir);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_EQ(r.err, "zelvor-cli: speech.wav: couldn't write " + output.string() + ": File too large\n");
    EXPECT_EQ(read_file(old), "old") << name;
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "link.json")) << name;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) entries++;
    EXPECT_EQ(entries, 2u) << name;
  }
}

TEST(UnwritableOutput, AFileSizeLimitIsReportedNotFatal) {
  // The shell leaves the limit's signal at its default, as a user's shell does.
  const CommandFixture& f = command_fixture();
  TempDir dir;
  const fs::path folder = dir / "out";
  auto run = [&](const std::string& redirect, const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "ulimit -f 0; exec \"$0\" \"$@\"" + redirect, kCli};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell, {{"HOME", dir.path().string()}}, {"XDG_DATA_HOME"});
  };
  ProgramRun r = run("", {"-q", "-m", f.model, "-o", folder.string(), f.speech, f.speech});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string failed = "zelvor-cli: speech.wav: couldn't write " +
                             (folder / "speech.txt").string() + ": File too large\n";
  EXPECT_EQ(r.err, failed + failed);
  EXPECT_TRUE(fs::is_empty(folder));

  r = run(" > \"$HOME/out.txt\"", {"-q", "-m", f.model, f.speech});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "zelvor-cli: speech.wav: couldn't write standard output: File too large\n");
}

}  // namespace
}  // namespace zelvor::test
