#include <gtest/gtest.h>

#include <sstream>

#include "../support/program_run.h"
#include "download/download_command.h"
#include "download_fixture.h"
#include "model/settings.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;

// A store whose catalog knows the digests of the files the server holds.
struct CommandFixture {
  test::DirectEnv env;
  test::ModelServer server;
  test::TempDir dir;
  // Members are initialized in declaration order, so dir has to stay above the paths made from it.
  fs::path data = dir / "data";
  fs::path models = dir / "data" / "models";
  // Each fixture has its own copy, so a test can change a digest without touching the others.
  Catalog catalog = builtin_catalog();
  PlatformInfo platform{"linux", {0, 0}, "linux 0.0 0.9.8 build 6.1 npu ?", std::nullopt};
  // The three lengths differ, so a file stored under the wrong name can't compare equal.
  std::string v2 = test::model_bytes(2000);
  std::string v3 = test::model_bytes(3000);
  std::string speaker = test::model_bytes(1500);

  CommandFixture() {
    env.set("ZELVOR_MODEL_BASE", server.base());
    // The tests reach models[0] as v2 or english, and models[1] as v3 or multilingual.
    give(catalog.models[0].editions[0].model, v2);
    give(catalog.models[1].editions[0].model, v3);
    give(catalog.speaker.file, speaker);
  }
  void give(ModelFile& f, const std::string& bytes) {
    f.size = bytes.size();
    f.sha256 = sha256_hex(bytes);
    server.serve_file(f.name, bytes);
  }
  // The catalog is passed by address, so a change made to it before run is what the command sees.
  StoreContext store() const { return {data, &catalog, &platform}; }

  struct Ran {
    int rc;
    std::string out;
    std::string err;
  };
  Ran run(std::vector<std::string> args, std::optional<StoreContext> ctx = std::nullopt) {
    std::ostringstream out, err;
    DownloadCommandSettings settings;
    // Returns at once instead of sleeping, so a wait between attempts costs no time; a requested
    // pause is still reported as one.
    settings.waiter = [](double, DownloadFlags& flags) {
      return flags.pause_requested ? WaitEnd::paused : WaitEnd::elapsed;
    };
    int rc = run_download_command(ctx ? *ctx : store(), args, out, err, settings);
    return {rc, out.str(), err.str()};
  }
};

TEST(DownloadCommand, ArgumentErrors) {
  CommandFixture f;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An option alone is not a name, and names are case-sensitive: V2 is unknown although v2 exists.
  const Case cases[] = {
      {{}, "zelvor-cli: download needs a model name (see zelvor-cli models)\n"},
      {{"--cpu"}, "zelvor-cli: download needs a model name (see zelvor-cli models)\n"},
      {{"v2", "--to"}, "zelvor-cli: --to needs a folder\n"},
      {{"V2"}, "zelvor-cli: no model V2 (zelvor-cli models shows the list)\n"},
  };
  for (const Case& c : cases) {
    auto r = f.run(c.args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A missing data folder is an error even when --to names another place for the file.
  auto r = f.run({"v2", "--to", (f.dir / "mine").string()}, StoreContext{std::nullopt, &f.catalog, &f.platform});
  EXPECT_EQ(r.err, "zelvor-cli: no data folder for the app on this system\n");
  r = f.run({"nemotron-3-diarization"}, StoreContext{std::nullopt, &f.catalog, &f.platform});
  EXPECT_EQ(r.err, "zelvor-cli: no data folder for the app on this system\n");
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(DownloadCommand, FetchesTheLastNameAndAdoptsIt) {
  CommandFixture f;
  // Of two names the last one counts, so only the multilingual model is fetched, and the --cpu
  // between them is not taken for a name.
  auto r = f.run({"v2", "--cpu", "multilingual"});
  ASSERT_EQ(r.rc, 0) << r.err;
  fs::path file = f.models / "parakeet-tdt-0.6b-v3.zvm";
  EXPECT_EQ(r.out, file.string() + "\n");
  EXPECT_EQ(test::read_file(file), f.v3);
  EXPECT_FALSE(fs::exists(f.models / "parakeet-tdt-0.6b-v2.zvm"));
  EXPECT_EQ(read_settings(f.data).model, "parakeet-tdt-0.6b-v3");
  ASSERT_EQ(f.server.requests().size(), 1u);
  // The request path starts with the first 12 characters of the file's digest.
  EXPECT_EQ(f.server.requests()[0]["path"],
            "/" + f.catalog.models[1].editions[0].model.sha256.substr(0, 12) +
                "/parakeet-tdt-0.6b-v3.zvm");

  // Present and current: nothing is fetched, and settings naming a model stay as they are.
  std::string before = test::read_file(f.data / "settings.json");
  // The first of these runs fetches v2 and the second finds it current, so the request count goes
  // from 1 to 2 and stays there.
  r = f.run({"v2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = f.run({"v2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(f.server.requests().size(), 2u);
  EXPECT_EQ(test::read_file(f.data / "settings.json"), before);
}

TEST(DownloadCommand, OutdatedFileIsReplacedThroughNext) {
  CommandFixture f;
  fs::create_directories(f.models);
  const ModelFile& file = f.catalog.models[0].editions[0].model;
  test::write_file(f.models / file.name, "an older version");
  // The recorded digest matches the old bytes but not the catalog, which is what makes the file
  // outdated rather than current.
  test::write_file(f.models / (file.name + ".sha256"), sha256_hex("an older version"));
  auto r = f.run({"parakeet-tdt-0.6b-v2"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(test::read_file(f.models / file.name), f.v2);
  EXPECT_EQ(test::read_file(f.models / (file.name + ".sha256")), file.sha256 + "\n");
  // No .next file may remain once the new bytes are under the final name.
  EXPECT_FALSE(fs::exists(f.models / (file.name + ".next")));
  EXPECT_EQ(file_state(f.models, file), FileState::current);
}

TEST(DownloadCommand, ToAFolderOfTheUsersOwn) {
  CommandFixture f;
  // Neither folder exists yet, so the command has to make both levels.
  fs::path mine = f.dir / "mine" / "deeper";
  auto r = f.run({"--to", mine.string(), "english"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, (mine / "parakeet-tdt-0.6b-v2.zvm").string() + "\n");
  EXPECT_EQ(test::read_file(mine / "parakeet-tdt-0.6b-v2.zvm"), f.v2);
  // A download to a folder given with --to does not change which model the app uses.
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));

  // A regular file as the parent makes creating the folder fail whatever the user's permissions.
  // The system's reason is left out of the comparison below.
  test::write_file(f.dir / "file", "x");
  r = f.run({"--to", (f.dir / "file" / "sub").string(), "english"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err.rfind("zelvor-cli: couldn't make " + (f.dir / "file" / "sub").string() + ": ", 0),
            0u)
      << r.err;
}

// The advice after repeated failures repeats the command as given, so that it resumes the
// partial file in the same folder and leaves the app's settings alone.
TEST(DownloadCommand, AdviceToRunAgainKeepsTheFolder) {
  CommandFixture f;
  f.server.scenario({{"steps", nlohmann::json::array()},
                     {"then", {{"kind", "status"}, {"code", 503}}}});
  const std::string tail = " again goes on from where this stopped\n";
  struct Case {
    std::vector<std::string> args;
    std::string command;
  } cases[] = {
      {{"english"}, "zelvor-cli download parakeet-tdt-0.6b-v2"},
      {{"--to", (f.dir / "mine").string(), "v2"},
       "zelvor-cli download --to " + (f.dir / "mine").string() + " parakeet-tdt-0.6b-v2"},
      {{"--to", (f.dir / "it's mine").string(), "nemotron-3-diarization"},
       "zelvor-cli download --to '" + f.dir.path().string() + "/it'\\''s mine' nemotron-3-diarization"},
  };
  for (const auto& c : cases) {
    auto r = f.run(c.args);
    EXPECT_EQ(r.rc, 1);
    const std::string advice = "5 tries in a row failed; `" + c.command + "`" + tail;
    ASSERT_GE(r.err.size(), advice.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - advice.size()), advice) << r.err;
  }
}

TEST(DownloadCommand, ASmallStackLimitChangesNothing) {
  // The program run as a user runs it: its download thread's stack defaults to `ulimit -s`,
  // which is smaller than the program's thread-local storage.
  CommandFixture f;
  const ModelFile& v2 = f.catalog.models[0].editions[0].model;
  const fs::path list = f.dir / "catalog.json";
  const nlohmann::json entry = {{"name", v2.name}, {"size", v2.size}, {"sha256", v2.sha256}};
  test::write_file(list, nlohmann::json{{"files", {entry}}}.dump());
  const fs::path mine = f.dir / "mine";
  test::ProgramRun r = test::run_program(
      "/bin/sh", {"-c", "ulimit -s 256; exec \"$0\" download --to \"$1\" english",
                  ZELVOR_BINARY_DIR "/src/cli/zelvor-cli", mine.string()},
      {{"HOME", f.dir.path().string()}, {"ZELVOR_CATALOG", list.string()}}, {"XDG_DATA_HOME"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (mine / v2.name).string() + "\n");
  EXPECT_EQ(test::read_file(mine / v2.name), f.v2);
}

TEST(DownloadCommand, SpeakerModel) {
  CommandFixture f;
  auto r = f.run({"nemotron-3-diarization"});
  ASSERT_EQ(r.rc, 0) << r.err;
  fs::path file = f.models / "nemotron-3-diarization.zvm";
  EXPECT_EQ(r.out, file.string() + "\n");
  EXPECT_EQ(test::read_file(file), f.speaker);
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));  // the speaker model is never adopted
  // The file is already current, so the request count stays at 1.
  r = f.run({"nemotron-3-diarization"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(DownloadCommand, UnknownDigestNamesTheCatalogVariable) {
  CommandFixture f;
  // Without a digest the command must refuse before it sends a request or makes the models folder,
  // as the last two checks show.
  f.catalog.models[0].editions[0].model.sha256.clear();
  auto r = f.run({"v2"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err,
            "zelvor-cli: the catalog has no SHA-256 for parakeet-tdt-0.6b-v2.zvm, so a download "
            "could not be checked: set ZELVOR_CATALOG to a file list that gives it\n");
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_FALSE(fs::exists(f.models));
}

TEST(DownloadCommand, FailureMessageIsRendered) {
  CommandFixture f;
  f.server.scenario({{"steps", nlohmann::json::array()},
                     {"then", {{"kind", "status"}, {"code", 404}}}});
  auto r = f.run({"v3"});
  EXPECT_EQ(r.rc, 1);
  // base() already ends in a slash, so the digest follows it directly.
  EXPECT_EQ(r.err, "zelvor-cli: Model not found (404 Not Found; GET " + f.server.base() +
                       f.catalog.models[1].editions[0].model.sha256.substr(0, 12) +
                       "/parakeet-tdt-0.6b-v3.zvm)\n");
  // A failed download must not be adopted as the model in use.
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));
}

}  // namespace
}  // namespace zelvor
