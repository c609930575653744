#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "support/temp_dir.h"

namespace zelvor::test {
namespace {

namespace fs = std::filesystem;

TEST(TranscribeCommand, OneFileGoesToStandardOutputOnly) {
  const CommandFixture& f = command_fixture();
  ProgramRun r = run_cli({"-m", f.model, "--json", f.speech});
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);  // nothing but the document
  EXPECT_EQ(json["file"], "speech.wav");
  EXPECT_EQ(json["model"], "tiny");
  EXPECT_GT(json["duration"].get<double>(), 3.0);
  EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress
}

TEST(TranscribeCommand, RunsIntoOneFolderAtOnceKeepEveryTranscript) {
  // Four runs, each writing the same stem twenty times into one folder: each name goes to one
  // run only, where choosing a free name and then writing it let two runs share a name.
  const CommandFixture& f = command_fixture();
  TempDir dir;
  const fs::path folder = dir / "out";
  std::vector<std::string> args = {
      "-c", "for i in 1 2 3 4; do \"$0\" -q -t 1 -m \"$@\" & done; wait",
      kCli, f.model, "-o", folder.string()};
  for (int i = 0; i < 20; ++i) args.push_back(f.speech);
  ProgramRun r = run_program("/bin/sh", args, {{"HOME", dir.path().string()}}, {"XDG_DATA_HOME"});
  EXPECT_EQ(r.err, "");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++files;
    EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
  }
  EXPECT_EQ(files, 80u);
}

TEST(TranscribeCommand, ASmallStackLimitChangesNothing) {
  // A thread's stack defaults to `ulimit -s`; the workers' thread-local scratch alone is larger
  // than this limit.
  const CommandFixture& f = command_fixture();
  TempDir home;
  auto run = [&](const std::string& limit) {
    const std::string command = limit + "exec \"$0\" -q -t 4 -m \"$1\" --json \"$2\"";
    return run_program("/bin/sh", {"-c", command, kCli, f.model, f.speech},
                       {{"HOME", home.path().string()}}, {"XDG_DATA_HOME"});
  };
  ProgramRun usual = run("");
  ASSERT_EQ(usual.status, 0) << usual.err;
  ProgramRun small = run("ulimit -s 256; ");
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, usual.out);
}

// The same arguments run three times, giving talk.srt, talk (2).srt and talk (3).srt in each
// folder. With two inputs and no -o, results land beside their inputs, so equal stems do not meet.
TEST(TranscribeCommand, SameStemInTwoFoldersAndFreeNamesOnRerun) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::copy_file(f.speech, dir / "a" / "talk.wav");
  fs::copy_file(f.speech, dir / "b" / "talk.wav");
  std::vector<std::string> args = {"-m", f.model, "--srt", (dir / "a" / "talk.wav").string(),
                                   (dir / "b" / "talk.wav").string()};
  ProgramRun first = run_cli(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(fs::exists(dir / "a" / "talk.srt"));
  EXPECT_TRUE(fs::exists(dir / "b" / "talk.srt"));
  EXPECT_EQ(first.err, "talk.wav: " + (dir / "a" / "talk.srt").string() + "\ntalk.wav: " +
                           (dir / "b" / "talk.srt").string() + "\n");
  ProgramRun again = run_cli(args);
  ASSERT_EQ(again.status, 0) << again.err;
  // Equal content also shows that a second run over the same audio gives the same result.
  EXPECT_EQ(read_file(dir / "a" / "talk (2).srt"), read_file(dir / "a" / "talk.srt"));
  EXPECT_TRUE(fs::exists(dir / "b" / "talk (2).srt"));
  // Quiet: no line naming the written files.
  args.insert(args.begin(), "-q");
  ProgramRun quiet = run_cli(args);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(fs::exists(dir / "b" / "talk (3).srt"));
}

// Three meanings of -o for one input: an existing file is replaced, a path ending in a separator
// is a folder to create, and an existing folder is recognized without the separator.
TEST(TranscribeCommand, OutputAsFileFolderAndTrailingSeparator) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  write_file(dir / "out.txt", "old");
  ASSERT_EQ(run_cli({"-q", "-m", f.model, "-o", (dir / "out.txt").string(), f.speech}).status, 0);
  // The text itself cannot be predicted with a random model, so the test only asks that the old
  // content is gone.
  EXPECT_NE(read_file(dir / "out.txt"), "old");

  // The slash is added as text because the joined path has none; without it "deep" would name the
  // output file. The format name is accepted in capitals.
  ASSERT_EQ(run_cli({"-q", "-m", f.model, "-f", "VTT", "-o", (dir / "new" / "deep").string() + "/",
                     f.speech})
                .status,
            0);
  EXPECT_EQ(read_file(dir / "new" / "deep" / "speech.vtt").substr(0, 7), "WEBVTT\n");

  fs::create_directories(dir / "folder");
  // Without a format option the result is plain text, hence speech.txt.
  ASSERT_EQ(run_cli({"-q", "-m", f.model, "-o", (dir / "folder").string(), f.speech}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "folder" / "speech.txt"));
}

// Replacing a file through -o keeps what the user set on it: its permissions, a link stays a
// link to the file it named, and hard links stay one file.
TEST(TranscribeCommand, OutputReplacingAFileKeepsItsModeAndLinks) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  const std::string expected = run_cli({"-q", "-m", f.model, f.speech}).out;
  ASSERT_FALSE(expected.empty());
  write_file(dir / "private.txt", "old");
  fs::permissions(dir / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dir / "private.txt", dir / "link.txt");
  for (const char* output : {"private.txt", "link.txt"}) {
    write_file(dir / "private.txt", "old");
    ProgramRun r = run_cli({"-q", "-m", f.model, "-o", (dir / output).string(), f.speech});
    ASSERT_EQ(r.status, 0) << output << ": " << r.err;
    EXPECT_EQ(read_file(dir / "private.txt"), expected) << output;
    EXPECT_EQ(fs::status(dir / "private.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << output;
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt")) << output;
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) entries++;
  EXPECT_EQ(entries, 2u);

  // Both names of a hard-linked file see the new text.
  fs::create_hard_link(dir / "private.txt", dir / "second.txt");
  write_file(dir / "private.txt", "old");
  ASSERT_EQ(run_cli({"-q", "-m", f.model, "-o", (dir / "second.txt").string(), f.speech}).status, 0);
  EXPECT_EQ(read_file(dir / "private.txt"), expected);
}

// The output never replaces the recording it transcribes, named as it is or by a link.
TEST(TranscribeCommand, OutputNamingTheInputIsRefused) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::copy_file(f.speech, dir / "talk.wav");
  fs::create_symlink(dir / "talk.wav", dir / "link.wav");
  const std::string audio = read_file(dir / "talk.wav");
  for (const char* output : {"talk.wav", "link.wav"}) {
    ProgramRun r = run_cli({"-q", "-m", f.model, "-o", (dir / output).string(),
                            (dir / "talk.wav").string()});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err, "zelvor-cli: talk.wav: couldn't write " + (dir / output).string() +
                         ": that is the file being transcribed; name another\n");
    EXPECT_EQ(read_file(dir / "talk.wav"), audio) << output;
  }
}

// The bad file comes first, so good.txt can only appear if the run goes on after a failure. One
// failed input is enough for status 1.
TEST(TranscribeCommand, BadFileFailsAloneAndExitsOne) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::copy_file(f.speech, dir / "good.wav");
  write_file(dir / "bad.mp3", "this is not audio at all");
  ProgramRun r = run_cli({"-m", f.model, (dir / "bad.mp3").string(), (dir / "good.wav").string(),
                          (dir / "missing.wav").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(dir / "good.txt"));
  // Only the prefix is checked for bad.mp3, while the wording for a missing file is fixed up to
  // the line end.
  EXPECT_NE(r.err.find("zelvor-cli: bad.mp3: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zelvor-cli: missing.wav: File not found\n"), std::string::npos) << r.err;
}

// The string is built with its length, 44, because the header holds zero bytes that would
// otherwise end it at the first one. Its RIFF size, 0x24 or 36, is those 44 bytes less the first
// 8.
TEST(TranscribeCommand, FileWithoutSamplesHasNoAudio) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  // A WAV header with a data chunk of 0 bytes: read, but no frame.
  std::string wav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
  write_file(dir / "empty.wav", wav);
  ProgramRun r = run_cli({"-m", f.model, (dir / "empty.wav").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelvor-cli: empty.wav: No audio track\n");
  EXPECT_EQ(r.out, "");
}

TEST(TranscribeCommand, ProgressOnlyOnATerminal) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  // script(1) gives the program a pseudo-terminal for its standard error.
  std::string command = kCli + " -m " + f.model + " -o " + (dir / "o.txt").string() + " " + f.speech;
  // With -e script returns the program's own exit status, so the check on r.status means the
  // transcription. Both output streams reach the one terminal, which is why progress is looked for
  // in r.out.
  ProgramRun r = run_program("/usr/bin/script", {"-qefc", command, "/dev/null"},
                             {{"HOME", dir.path().string()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The carriage return lets progress redraw its line in place.
  EXPECT_NE(r.out.find("\rspeech.wav: reading the audio"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("speech.wav: transcribing 100%"), std::string::npos) << r.out;
  // Here -q follows the input file, so options are also taken after paths.
  ProgramRun quiet = run_program("/usr/bin/script", {"-qefc", command + " -q", "/dev/null"},
                                 {{"HOME", dir.path().string()}});
  EXPECT_EQ(quiet.out.find("transcribing"), std::string::npos) << quiet.out;
}

}  // namespace
}  // namespace zelvor::test

namespace zelvor::test {
namespace {

// Compressed files go through the decoders and come out as long as the speech they hold.
TEST(TranscribeCommand, Mp3AndM4aAsLongAsTheirSource) {
  const CommandFixture& f = command_fixture();
  ProgramRun wav = run_cli({"-m", f.model, "--json", f.speech});
  ASSERT_EQ(wav.status, 0) << wav.err;
  // The program's own figure for the WAV is the yardstick. Durations are in seconds, so the
  // tolerance of 0.0015 below allows the 1 ms of rounding and half a millisecond more.
  double seconds = nlohmann::json::parse(wav.out)["duration"];
  TempDir dir;
  for (const char* name : {"speech.mp3", "speech.m4a"}) {
    // The output name alone tells ffmpeg which container and codec to use.
    ProgramRun convert = run_program("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i",
                                                         f.speech, (dir / name).string()});
    ASSERT_EQ(convert.status, 0) << convert.err;
    ProgramRun r = run_cli({"-m", f.model, "--json", (dir / name).string()});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["file"], name);
    // The MP4 muxer states the presentation length in whole milliseconds, rounded up.
    EXPECT_NEAR(json["duration"].get<double>(), seconds, 0.0015) << name;
  }
}

}  // namespace
}  // namespace zelvor::test
