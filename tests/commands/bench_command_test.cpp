/*
 * Runs the bench command on a shared tiny model and speech recording, then checks the exit status,
 * the text or JSON report and the errors. Tests that need particular names, references or folders
 * lay them out in a temporary folder first and pass its paths to run_cli. Transcripts are compared
 * through the SHA-256 in the report, so runs with other thread counts or kernels can be matched
 * without their text. The model is random, so no test expects particular words from the speech.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "command_fixture.h"
#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "support/temp_dir.h"

namespace zelvor::test {
namespace {

namespace fs = std::filesystem;

// Parsing throws when the output isn't JSON, as does the conversion to a string when the digest is
// absent, so a run that printed no report fails the calling test even though the status isn't
// looked at here.
std::string digest_of(const ProgramRun& r, size_t i = 0) {
  return nlohmann::json::parse(r.out)["files"][i]["transcript_sha256"];
}

TEST(BenchCommand, TableWithReferencesAndTotals) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::create_directories(dir / "refs");
  fs::copy_file(f.speech, dir / "one.wav");
  fs::copy_file(f.speech, dir / "two.wav");
  write_file(dir / "refs" / "one.txt", "Good morning.");
  // Three inputs but one reference: only one.wav has a text of its stem in refs, hence "all 3
  // files" and "0 of 1" in the totals below.
  ProgramRun r = run_cli({"bench", "-m", f.model, "--ref", (dir / "refs").string(),
                          (dir / "one.wav").string(), (dir / "two.wav").string(),
                          (dir / "two.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "zelvor-cli 0.9.8");
  EXPECT_NE(r.out.find("\nmodel    tiny\nencoder  CPU\nbackend  "), std::string::npos);
  EXPECT_NE(r.out.find("x  one.wav  WER "), std::string::npos) << r.out;
  // The same file twice is reported twice; without a reference the row says so.
  size_t first = r.out.find("x  two.wav  no reference\n");
  // Must stop the test here: with npos, first + 1 would wrap to 0 and the next search would start
  // over from the beginning.
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x  two.wav  no reference\n", first + 1), std::string::npos);
  EXPECT_NE(r.out.find("x  all 3 files\n0 of 1 transcripts identical to their references; WER "),
            std::string::npos)
      << r.out;
}

TEST(BenchCommand, JsonReportOnlyAndFailures) {
  const CommandFixture& f = command_fixture();
  // One good and one missing input: the exit status is 1, yet the good file is still reported.
  ProgramRun r = run_cli({"bench", "-m", f.model, "--json", f.speech, "missing.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelvor-cli: missing.wav: File not found\n");
  auto json = nlohmann::json::parse(r.out);  // only the report
  EXPECT_EQ(json["files"].size(), 1u);
  // Asked with contains because indexing a mutable JSON object adds an absent key as null.
  EXPECT_FALSE(json["files"][0].contains("reference"));
  // A SHA-256 has 256 bits, so 64 hex digits.
  EXPECT_EQ(digest_of(r).size(), 64u);

  // With no file measured, not even an empty report is printed.
  ProgramRun none = run_cli({"bench", "-m", f.model, "--json", "missing.wav"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

// A reference is found by the input name's own bytes, even when they are not UTF-8; one that
// cannot be read (a folder in its place) is missing, never an empty text to score against.
TEST(BenchCommand, ReferencesByTheNamesOwnBytesAndUnreadableOnesMissing) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  fs::create_directories(dir / "clips");
  fs::create_directories(dir / "refs" / "folder.txt");
  fs::copy_file(f.speech, dir / "clips" / "caf\xE9.wav");
  fs::copy_file(f.speech, dir / "clips" / "folder.wav");
  write_file(dir / "refs" / "caf\xE9.txt", "Good morning.");
  ProgramRun r = run_cli({"bench", "-q", "--json", "-m", f.model, "--ref", (dir / "refs").string(),
                          (dir / "clips").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);
  ASSERT_EQ(json["files"].size(), 2u);
  // JSON text has to be UTF-8, so the lone byte E9 is shown as U+FFFD, while the lookup of the
  // reference still used the real byte.
  EXPECT_EQ(json["files"][0]["file"], "caf\uFFFD.wav");
  EXPECT_TRUE(json["files"][0]["reference"].is_object()) << json["files"][0];
  EXPECT_EQ(json["files"][1]["file"], "folder.wav");
  EXPECT_TRUE(json["files"][1]["reference"].is_null()) << json["files"][1];
  EXPECT_EQ(json["reference"]["files"], 1);
}

// A reference saved with a byte-order mark or Windows line ends scores as the same text.
TEST(BenchCommand, ReferenceEncodingsScoreAlike) {
  const CommandFixture& f = command_fixture();
  // The program's own transcript serves as the reference, so a perfect score is due whatever the
  // random model writes.
  ProgramRun txt = run_cli({"-q", "-m", f.model, f.speech});
  ASSERT_EQ(txt.status, 0) << txt.err;
  std::string crlf;
  for (char c : txt.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string reference;
  } cases[] = {
      {"plain", txt.out},
      {"bom", "\xEF\xBB\xBF" + txt.out},
      {"crlf", crlf},
      {"bom_crlf", "\xEF\xBB\xBF" + crlf},
  };
  TempDir dir;
  fs::create_directories(dir / "refs");
  std::vector<std::string> args = {"bench", "-q", "--json", "-m", f.model, "--ref",
                                   (dir / "refs").string()};
  for (const Case& c : cases) {
    // Each case gets its own stem, which pairs bom.wav with bom.txt; inputs are added in case
    // order, so files[i] below belongs to cases[i].
    write_file(dir / "refs" / (std::string(c.name) + ".txt"), c.reference);
    fs::copy_file(f.speech, dir / (std::string(c.name) + ".wav"));
    args.push_back((dir / (std::string(c.name) + ".wav")).string());
  }
  ProgramRun r = run_cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);
  ASSERT_EQ(json["files"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& reference = json["files"][i]["reference"];
    EXPECT_EQ(reference["identical"], true) << cases[i].name << ": " << reference;
    EXPECT_EQ(reference["char_edits"], 0) << cases[i].name;
  }
}

TEST(BenchCommand, DigestsEqualForAnyThreadCount) {
  const CommandFixture& f = command_fixture();
  std::string one = digest_of(run_cli({"bench", "-m", f.model, "--json", "-t", "1", f.speech}));
  for (const char* threads : {"2", "4"})
    EXPECT_EQ(digest_of(run_cli({"bench", "-m", f.model, "--json", "-t", threads, f.speech})), one)
        << threads << " threads";
}

TEST(BenchCommand, EmptyFolderAndSilenceDigest) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  // Keeps the folder from being empty: the error is about finding no recording, not about finding
  // no entries.
  write_file(dir / "notes.txt", "x");
  ProgramRun empty = run_cli({"bench", "-m", f.model, dir.path().string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "zelvor-cli: no audio or video in " + dir.path().string() + "\n");

  // A second of digital silence: no speech, no window, no sentence.
  std::string wav("RIFF\x24\x7d\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\x7d\0\0", 44);
  // The header's length, 44, is given explicitly because a C string would end at its first zero
  // byte; with these samples the file has 32044 bytes.
  wav.append(32000, '\0');
  write_file(dir / "silence.wav", wav);
  ProgramRun r = run_cli({"bench", "-m", f.model, "--json", (dir / "silence.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // A fixed value, unlike the digests compared between runs: a transcript without sentences
  // doesn't depend on the model's weights.
  EXPECT_EQ(digest_of(r), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

}  // namespace
}  // namespace zelvor::test

namespace zelvor::test {
namespace {

// Every kernel build this processor can run gives the same transcript, bit for bit.
TEST(BenchCommand, DigestsEqualForEveryKernelBuild) {
  const CommandFixture& f = command_fixture();
  std::string reference;
  BackendTable table = kernel_backends();
  int compared = 0;
  for (int i = 0; i < table.count; i++) {
    const KernelBackend* backend = table.backends[i];
    // A build using instructions this processor lacks can't be run here, so it is passed over.
    if (cpu_lacks(backend->features)) continue;
    ProgramRun r = run_cli({"bench", "-m", f.model, "--json", f.speech},
                           {{"ZELVOR_KERNELS", backend->name}});
    ASSERT_EQ(r.status, 0) << backend->name << ": " << r.err;
    auto json = nlohmann::json::parse(r.out);
    // Shows that the requested build really ran; otherwise a fallback to one common build would
    // make all digests equal and prove nothing. Only the start is compared, so the report may add
    // text after the name.
    EXPECT_EQ(json["backend"].get<std::string>().substr(0, std::strlen(backend->name)),
              backend->name);
    std::string digest = json["files"][0]["transcript_sha256"];
    // The first build that runs sets the digest the later ones must match.
    if (reference.empty()) reference = digest;
    EXPECT_EQ(digest, reference) << backend->name;
    compared++;
  }
  // Fails if every build was skipped, when the loop would have checked nothing.
  EXPECT_GE(compared, 1);
}

}  // namespace
}  // namespace zelvor::test
