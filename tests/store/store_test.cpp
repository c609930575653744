/*
 * Runs the store's functions over real files in temporary folders: classifying a model file,
 * moving verified downloads into place, reading refusals, and resolving a model to the paths to
 * load. A file's state follows from its size and from the names beside it (.sha256, .next,
 * .next.sha256, .part), so the tests steer it by writing those. StoreFixture::put writes five
 * bytes by default, the size its catalog gives, so a plain put with no sidecar makes a file
 * current. settings.json and refusals.json in the data folder then steer which model and edition
 * are chosen.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/env_override.h"
#include "store_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
using test::StoreFixture;

// The rows pin an order of evidence: a sidecar decides over the size, so 1234 beside the right
// digest is current, while 12345 beside another digest is merely present.
TEST(Store, FileStates) {
  // The bytes 12345 don't hash to this digest, yet the row without a sidecar expects current: the
  // state comes from size and sidecar, without hashing the content.
  const std::string D = sha256_hex("m");
  const ModelFile f{"m.zvm", D, 5};
  // An archive is used as its unpacked folder, e.mlmodelc, which counts as there once it holds
  // model.mil. The archive by itself, even with a matching sidecar, is pending.
  const ModelFile a{"e.mlmodelc.aar", D, 5};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "dir/" makes a folder
    const ModelFile* file;
    FileState state;
  };
  // The next sidecar vouches for m.zvm once m.zvm.next is gone, the state left when the file has
  // been moved and its sidecar hasn't. While the next file is still there the digest belongs to
  // that one, so m.zvm is judged by its size: four bytes, present.
  const Case cases[] = {
      {"nothing", {}, &f, FileState::absent},
      {"catalog size, no sidecar", {{"m.zvm", "12345"}}, &f, FileState::current},
      {"other size, no sidecar", {{"m.zvm", "1234"}}, &f, FileState::present},
      {"sidecar reads the digest", {{"m.zvm", "1234"}, {"m.zvm.sha256", " " + D + "\n"}}, &f,
       FileState::current},
      {"sidecar with another digest", {{"m.zvm", "12345"}, {"m.zvm.sha256", sha256_hex("x")}}, &f,
       FileState::present},
      {"next sidecar left behind", {{"m.zvm", "1234"}, {"m.zvm.next.sha256", D}}, &f,
       FileState::current},
      {"next still waiting", {{"m.zvm", "1234"}, {"m.zvm.next", "x"}, {"m.zvm.next.sha256", D}},
       &f, FileState::present},
      {"partial only", {{"m.zvm.part", "12"}}, &f, FileState::pending},
      {"verified next only", {{"m.zvm.next", "12345"}, {"m.zvm.next.sha256", D}}, &f,
       FileState::pending},
      {"unverified next only", {{"m.zvm.next", "12345"}}, &f, FileState::absent},
      {"a folder is no file", {{"m.zvm/", ""}}, &f, FileState::absent},
      {"unpacked archive", {{"e.mlmodelc/", ""}, {"e.mlmodelc/model.mil", "x"}}, &a,
       FileState::present},
      {"unpacked archive with sidecar",
       {{"e.mlmodelc/", ""}, {"e.mlmodelc/model.mil", "x"}, {"e.mlmodelc.aar.sha256", D}}, &a,
       FileState::current},
      {"archive not unpacked yet", {{"e.mlmodelc.aar", "12345"}, {"e.mlmodelc.aar.sha256", D}}, &a,
       FileState::pending},
      {"unpacked folder without model.mil", {{"e.mlmodelc/", ""}}, &a, FileState::absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, removed at the end of the round, so leftovers can't change the
    // next row's state.
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      // write_file makes no folders, so a row lists e.mlmodelc/ before the file inside it.
      if (name.back() == '/') fs::create_directories(dir / name);
      else test::write_file(dir / name, bytes);
    }
    EXPECT_EQ(file_state(dir.path(), *c.file), c.state);
  }
}

TEST(Store, SymlinkIsNoFileAndUnknownDigestUsesTheSize) {
  test::TempDir dir;
  test::write_file(dir / "real", "12345");
  fs::create_symlink(dir / "real", dir / "m.zvm");
  // The link leads to a file of the right size, so absent comes from its being a link.
  EXPECT_EQ(file_state(dir.path(), {"m.zvm", sha256_hex("m"), 5}), FileState::absent);

  test::write_file(dir / "u.zvm", "12345");
  EXPECT_EQ(file_state(dir.path(), {"u.zvm", "", 5}), FileState::current);
  // A sidecar holding just a newline takes the file from current to present although its size
  // still matches: once a sidecar is there, the size no longer decides.
  test::write_file(dir / "u.zvm.sha256", "\n");
  EXPECT_EQ(file_state(dir.path(), {"u.zvm", "", 5}), FileState::present);
}

TEST(Store, PutPendingInPlace) {
  StoreFixture s;
  const CatalogModel& m = s.catalog.models[0];
  const ModelFile& full = cpu_edition(m).model;
  const ModelFile& slim = m.editions[1].model;
  // The full file has a next file with a matching sidecar and is replaced. The slim one has a next
  // file without a sidecar, so nothing says that download is whole, and the file in use has to
  // stay.
  s.put(full.name, "old");
  s.put(full.name + ".next", "new");
  s.put(full.name + ".next.sha256", full.sha256 + "\n");
  s.put(slim.name, "slim");
  s.put(slim.name + ".next", "unverified");
  ASSERT_TRUE(put_pending_in_place(s.models, m.editions));
  EXPECT_EQ(test::read_file(s.models / full.name), "new");
  EXPECT_EQ(test::read_file(s.models / (full.name + ".sha256")), full.sha256 + "\n");
  EXPECT_FALSE(fs::exists(s.models / (full.name + ".next.sha256")));
  EXPECT_EQ(test::read_file(s.models / slim.name), "slim");
  // "new" is three bytes against a catalog size of five, so current can come here from the moved
  // sidecar alone.
  EXPECT_EQ(file_state(s.models, full), FileState::current);

  // A folder in the file's place cannot be replaced.
  fs::remove(s.models / full.name);
  // The entry inside keeps the folder from being empty, so neither a rename over it nor a plain
  // remove can clear the place.
  fs::create_directories(s.models / full.name / "inside");
  s.put(full.name + ".next", "new");
  s.put(full.name + ".next.sha256", full.sha256);
  Done r = put_pending_in_place(s.models, m.editions);
  ASSERT_FALSE(r);
  // rfind at position 0 tests for a prefix. What follows the colon is left out of the comparison
  // and printed on failure.
  EXPECT_EQ(r.error().rfind("couldn't put " + (s.models / full.name).string() + " in place: ", 0),
            0u)
      << r.error();
}

TEST(Store, Refusals) {
  test::TempDir dir;
  struct Case {
    const char* json;
    size_t count;
  };
  // Unknown members such as "x" are tolerated, while an entry whose "why" is missing or no string
  // doesn't count. Broken JSON or a top level that is no array reads as no refusals, not as an
  // error.
  const Case cases[] = {
      {"{}", 0},
      {R"([{"model": "m", "edition": "e", "encoder": "d", "here": "h", "why": "w", "x": 1}])", 1},
      {R"([{"model": "m", "edition": "e", "encoder": "d", "here": "h"}])", 0},
      {R"([{"model": "m", "edition": "e", "encoder": "d", "here": "h", "why": 3}])", 0},
      {R"([{"model": "m", "edition": "e", "encoder": "d", "here": "h", "why": ""}, 1])", 0},
      {"[", 0},
  };
  // Nothing has been written yet: a missing file reads as an empty list.
  EXPECT_TRUE(read_refusals(dir.path()).empty());
  for (const Case& c : cases) {
    test::write_file(dir / "refusals.json", c.json);
    EXPECT_EQ(read_refusals(dir.path()).size(), c.count) << c.json;
  }
}

TEST(Store, EditionFiles) {
  StoreFixture s;
  const CatalogModel& m = s.catalog.models[0];
  const Edition& cpu = m.editions[0];
  const Edition& coreml = m.editions[1];
  // Editions are picked by their position in the built-in catalog; the ASSERT on the name stops
  // the test if position 5 comes to hold another edition.
  const Edition& x1e = m.editions[5];
  ASSERT_EQ(x1e.name, "qnn-x1e80100");

  EXPECT_FALSE(edition_files(s.models, m, cpu));
  // An encoder still downloading makes the edition unusable.
  s.put(x1e.model.name);
  s.put(x1e.encoder->name + ".part", "12");
  EXPECT_EQ(file_state(s.models, *x1e.encoder), FileState::pending);
  EXPECT_FALSE(edition_files(s.models, m, x1e));

  // Without the slim file the full file serves.
  fs::remove(s.models / x1e.model.name);
  fs::remove(s.models / (x1e.encoder->name + ".part"));
  s.put(x1e.encoder->name);
  // The encoder alone is not enough, as neither the slim nor the full model file is there to go
  // with it.
  EXPECT_FALSE(edition_files(s.models, m, x1e));
  s.put(cpu.model.name);
  auto files = edition_files(s.models, m, x1e);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->model, s.models / cpu.model.name);
  EXPECT_EQ(files->encoder, s.models / x1e.encoder->name);

  // The folder has to exist before put can write into it. The edition then gets the unpacked
  // folder as its encoder path, and the full file serves as its model again.
  fs::create_directories(s.models / "parakeet-tdt-0.6b-v2-encoder.mlmodelc");
  s.put("parakeet-tdt-0.6b-v2-encoder.mlmodelc/model.mil");
  files = edition_files(s.models, m, coreml);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->encoder, s.models / "parakeet-tdt-0.6b-v2-encoder.mlmodelc");
}

TEST(Store, ResolveWithModelOption) {
  StoreFixture s;
  test::TempDir elsewhere;
  test::write_file(elsewhere / "mine.zvm", "x");
  s.settings(R"({"model": "parakeet-tdt-0.6b-v3"})");
  // The settings name v3 and its file is there, so falling back on them would succeed. The
  // failures below therefore show that a given option is not replaced by the settings.
  s.put("parakeet-tdt-0.6b-v3.zvm");

  auto r = resolve_model(s.store(), (elsewhere / "mine.zvm").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, elsewhere / "mine.zvm");
  // A file named by path has no catalog entry, so model is null here.
  EXPECT_EQ(r->model, nullptr);

  r = resolve_model(s.store(), std::string("v2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "parakeet-tdt-0.6b-v2 isn't downloaded: zelvor-cli download parakeet-tdt-0.6b-v2");

  s.put("parakeet-tdt-0.6b-v2.zvm.part", "12");  // a download under way is not the model
  EXPECT_FALSE(resolve_model(s.store(), std::string("english")));
  s.put("parakeet-tdt-0.6b-v2.zvm", "1234");  // not the catalog size: converted here, or older
  r = resolve_model(s.store(), std::string("english"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, s.models / "parakeet-tdt-0.6b-v2.zvm");
  // Five bytes match the catalog size, so the file goes from present to current; both states
  // resolve to the same path.
  s.put("parakeet-tdt-0.6b-v2.zvm");
  r = resolve_model(s.store(), std::string("english"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, s.models / "parakeet-tdt-0.6b-v2.zvm");

  // v2 was understood above and V2 isn't: letter case counts in these names.
  r = resolve_model(s.store(), std::string("V2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no model V2 (zelvor-cli models shows the list)");

  // Without a data folder there is no place to look for a catalog model, so even a known name
  // fails, with a message of its own.
  StoreContext nowhere{std::nullopt, &s.catalog, &s.platform};
  r = resolve_model(nowhere, std::string("v2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no data folder for the app on this system");
}

// A path named with -m is followed through links; the message for a link that leads
// nowhere says so.
TEST(Store, ResolveWithModelOptionFollowsLinks) {
  StoreFixture s;
  test::write_file(s.dir / "real.zvm", "x");
  fs::create_directory(s.dir / "folder");
  struct Case {
    const char* name;
    fs::path target;
    std::string error;  // empty: resolved to the link
  };
  // A missing target and a loop get the same message, which names the link's direct target. A
  // folder can be reached but is no model file, so it gets the message for unknown names.
  const Case cases[] = {
      {"a link to a file", s.dir / "real.zvm", ""},
      {"a link to a link to a file", s.dir / "hop.zvm", ""},
      {"a link to nothing", s.dir / "gone.zvm",
       (s.dir / "link.zvm").string() + " is a link to " + (s.dir / "gone.zvm").string() +
           ", which leads nowhere"},
      {"a link to itself", s.dir / "link.zvm",
       (s.dir / "link.zvm").string() + " is a link to " + (s.dir / "link.zvm").string() +
           ", which leads nowhere"},
      {"a link to a folder", s.dir / "folder",
       "no model " + (s.dir / "link.zvm").string() + " (zelvor-cli models shows the list)"},
  };
  fs::create_symlink(s.dir / "real.zvm", s.dir / "hop.zvm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Making a link doesn't check its target, so gone.zvm and the link to itself can be set up
    // this way.
    fs::create_symlink(c.target, s.dir / "link.zvm");
    auto r = resolve_model(s.store(), (s.dir / "link.zvm").string());
    // Path and error are folded into one string so that one comparison covers both outcomes. On
    // success the expected path is the link's own, not that of the file behind it.
    std::string got = r ? "file " + r->path.string() : r.error();
    EXPECT_EQ(got, c.error.empty() ? "file " + (s.dir / "link.zvm").string() : c.error);
    // remove takes away the link and leaves its target. create_symlink would fail in the next
    // round if the name were still taken.
    fs::remove(s.dir / "link.zvm");
  }
}

TEST(Store, ResolveFromSettings) {
  const std::string no_model =
      "no model yet: choose one in the app, or zelvor-cli download parakeet-tdt-0.6b-v2";
  StoreFixture s;
  // No settings.json exists yet, which gives the same message as settings that choose nothing
  // usable.
  EXPECT_EQ(resolve_model(s.store(), std::nullopt).error(), no_model);
  s.settings(R"({"model": ""})");
  EXPECT_EQ(resolve_model(s.store(), std::nullopt).error(), no_model);
  s.settings(R"({"model": "v3"})");  // settings name the model by its exact id only
  // With the v3 file in place, the failure can't come from a missing download, just from the short
  // name.
  s.put("parakeet-tdt-0.6b-v3.zvm");
  EXPECT_EQ(resolve_model(s.store(), std::nullopt).error(), no_model);

  // A model_file that doesn't exist is passed over, and the model named beside it is used.
  s.settings(R"({"model": "parakeet-tdt-0.6b-v3", "model_file": "/no/such/file.zvm"})");
  auto r = resolve_model(s.store(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, s.models / "parakeet-tdt-0.6b-v3.zvm");
  EXPECT_EQ(r->edition, "cpu");

  test::write_file(s.dir / "own.zvm", "x");
  // Both the named model and the own file exist now, and model_file wins.
  s.settings(R"({"model": "parakeet-tdt-0.6b-v3", "model_file": ")" + (s.dir / "own.zvm").string() +
             "\"}");
  r = resolve_model(s.store(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, s.dir / "own.zvm");
}

TEST(Store, ResolveAcceleratorEdition) {
  StoreFixture s;
  // store() hands out a pointer to this member, so replacing it changes the system that later
  // calls resolve for.
  s.platform = {"windows", {0, 0}, "windows 0.0 0.9.8 build 26100 npu 1", "60,73,8,1,1"};
  const CatalogModel& m = s.catalog.models[0];
  const Edition& x1e = m.editions[5];
  s.settings(R"({"model": "parakeet-tdt-0.6b-v2"})");
  s.put(x1e.model.name);
  s.put(x1e.encoder->name);
  auto r = resolve_model(s.store(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->edition, "qnn-x1e80100");
  EXPECT_EQ(r->path, s.models / x1e.model.name);
  EXPECT_EQ(r->encoder, s.models / x1e.encoder->name);

  // "{}" is no list of refusals; a real refusal sends the choice to the CPU edition, whose
  // file is missing.
  test::write_file(s.data / "refusals.json", "{}");
  EXPECT_TRUE(resolve_model(s.store(), std::nullopt));
  // The refusal repeats the model id, the edition, the encoder's digest and the platform's own
  // "here" text, so it matches this encoder on this system.
  test::write_file(s.data / "refusals.json",
                   R"([{"model": "parakeet-tdt-0.6b-v2", "edition": "qnn-x1e80100", "encoder": ")" +
                       x1e.encoder->sha256 + R"(", "here": ")" + s.platform.here +
                       R"(", "why": "crashed"}])");
  EXPECT_FALSE(resolve_model(s.store(), std::nullopt));

  // The full file, once present, is preferred: every encoder runs on the CPU here.
  s.put(cpu_edition(m).model.name);
  // With the refusal gone the accelerator edition is eligible again, so "cpu" below comes from the
  // full file being there and not from the refusal.
  fs::remove(s.data / "refusals.json");
  r = resolve_model(s.store(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->edition, "cpu");
  EXPECT_EQ(r->path, s.models / cpu_edition(m).model.name);
}

TEST(Store, DataFolder) {
  test::EnvOverride env("XDG_DATA_HOME", "/x/data");
  env.set("HOME", "/home/u");
  EXPECT_EQ(data_folder(), fs::path("/x/data/app.zelvor.tessaly"));
  // A relative XDG_DATA_HOME is ignored as if it were unset, and the folder is built from HOME.
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(data_folder(), fs::path("/home/u/.local/share/app.zelvor.tessaly"));
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(data_folder(), std::nullopt);
}

}  // namespace
}  // namespace zelvor
