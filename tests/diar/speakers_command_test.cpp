/*
 * Runs the command-line program with --speakers and checks its exit status, its messages and the
 * speaker numbers it writes. A small diarizer model is built on first use and shared between the
 * tests, next to the speech model and spoken WAV that the command fixture supplies. Successful
 * runs are judged by the transcript, read back as JSON or searched as SRT text on standard output.
 * Failing runs are judged by status 1 and the text on standard error, so a change of wording in
 * the program has to be made here too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../commands/command_fixture.h"
#include "zvm/presets.h"

namespace zelvor::test {
namespace {

const std::string& diarizer_file() {
  // The static is initialised by the first call, so the model is written once per process and
  // later calls return the same path. If writing throws, the static stays uninitialised and the
  // next call tries again.
  static const std::string path = [] {
    const std::string p = (command_fixture().dir / "tiny-diarizer.zvm").string();
    std::string error;
    if (!zvm::make_diarizer(*zvm::diarizer_preset("tiny-diarizer"), 11, "tiny-diarizer")
             .write(p, &error))
      throw std::runtime_error(error);
    return p;
  }();
  return path;
}

// The sentence speakers of one JSON transcript, in order.
std::vector<int64_t> sentence_speakers(const std::filesystem::path& file) {
  std::ifstream in(file);
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<int64_t> speakers;
  // at() throws when a segment has no speaker, so a missing label fails the test instead of
  // passing as some default number.
  for (const auto& s : doc.at("segments")) speakers.push_back(s.at("speaker").get<int64_t>());
  return speakers;
}

TEST(SpeakersCommand, SpeakersNumberedByFirstAppearanceInEachFile) {
  const CommandFixture& f = command_fixture();
  TempDir out;
  // Two files: the speech twice, the second time after a second of other speech.
  const std::filesystem::path second = out / "second.wav";
  speak("A different voice begins here, then the first one goes on talking for a while.", second);
  const ProgramRun r = run_cli({f.speech, second.string(), "--speakers", "--diarizer",
                                diarizer_file(), "-m", f.model, "--json", "-q", "-o",
                                (out / "t").string() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"speech.json", "second.json"}) {
    const std::vector<int64_t> speakers = sentence_speakers(out / "t" / name);
    ASSERT_FALSE(speakers.empty()) << name;
    // Starting from 0 forces the first speaker to be 1. After that a number may repeat or go one
    // above the highest so far: 1, 1, 2, 1, 3 passes, while 1, 3 fails because 3 > 1 + 1.
    int64_t highest = 0;
    for (int64_t s : speakers) {
      EXPECT_LE(s, highest + 1) << name << ": a number skipped";
      EXPECT_GE(s, 1) << name;
      highest = std::max(highest, s);
    }
    EXPECT_EQ(speakers.front(), 1) << name;
    EXPECT_LE(highest, 4) << name;
  }
}

TEST(SpeakersCommand, SpeechModelAsDiarizerFailsBeforeAnyFile) {
  const CommandFixture& f = command_fixture();
  // The input doesn't exist, yet the message expected below is about the model: the diarizer has
  // to be checked before the input is opened.
  const ProgramRun r = run_cli({"/no/such/file.wav", "--speakers", "--diarizer", f.model, "-m",
                                f.model});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelvor-cli: tiny says what is said, not who speaks when\n");
  EXPECT_EQ(r.out, "");
}

TEST(SpeakersCommand, MissingSpeakerModelNamesTheDownload) {
  const CommandFixture& f = command_fixture();
  TempDir data;
  // An empty data folder keeps a speaker model installed on the machine from being found, which
  // would make the run succeed.
  const ProgramRun r = run_cli({f.speech, "--speakers", "-m", f.model},
                               {{"XDG_DATA_HOME", data.path().string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zelvor-cli: the speaker model isn't downloaded: zelvor-cli download "
            "nemotron-3-diarization downloads it, or name one with --diarizer\n");
}

TEST(SpeakersCommand, SpeakerModelFromTheDataFolder) {
  const CommandFixture& f = command_fixture();
  TempDir data;
  const std::filesystem::path models = data / "app.zelvor.tessaly" / "models";
  std::filesystem::create_directories(models);
  // The tiny model takes the file name of the downloadable one, since this run has no --diarizer
  // to point to it.
  std::filesystem::copy_file(diarizer_file(), models / "nemotron-3-diarization.zvm");
  const ProgramRun r = run_cli({f.speech, "--speakers", "-m", f.model, "--srt", "-q"},
                               {{"XDG_DATA_HOME", data.path().string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Speaker 1: "), std::string::npos) << r.out;
}

TEST(SpeakersCommand, UnreadableDiarizerGivesTheEngineMessage) {
  const CommandFixture& f = command_fixture();
  const ProgramRun r = run_cli({f.speech, "--speakers", "--diarizer", "/no/such/model.zvm", "-m",
                                f.model});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // engine's own wording open.
  EXPECT_EQ(r.err.rfind("zelvor-cli: /no/such/model.zvm: ", 0), 0u) << r.err;
}

// -o naming a model the run has open keeps the model rather than writing the transcript over it.
TEST(SpeakersCommand, OutputNamingAModelInUseIsRefused) {
  const CommandFixture& f = command_fixture();
  TempDir dir;
  const std::filesystem::path model = dir / "recognizer.zvm", speakers = dir / "speakers.zvm";
  // Copies are used because the fixture's models are shared: a run that did overwrite its model
  // would spoil them for other tests.
  std::filesystem::copy_file(f.model, model);
  std::filesystem::copy_file(diarizer_file(), speakers);
  const std::string model_bytes = read_file(model), speaker_bytes = read_file(speakers);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {speakers, "the speaker model in use"}, {model, "the model in use"}};
  for (const auto& [output, what] : cases) {
    const ProgramRun r = run_cli({"-q", "-m", model.string(), "--speakers", "--diarizer",
                                  speakers.string(), "-o", output.string(), f.speech});
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "zelvor-cli: speech.wav: couldn't write " + output.string() + ": that is " +
                         what + "; name another\n");
  }
  // Compared after both runs, so damage to either model by either run shows.
  EXPECT_EQ(read_file(model), model_bytes);
  EXPECT_EQ(read_file(speakers), speaker_bytes);
}

}  // namespace
}  // namespace zelvor::test
