/*
 * Checks how settings.json is read, written and given a model name. Reading never reports a fault:
 * parse_settings answers faulty text with default Settings. adopt_app_model builds on this by
 * reading what is there, filling in the model if neither a model nor a model file is named, and
 * writing the complete form that settings_json produces. Trouble with writing comes back in its
 * result, and the old file has to survive it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "../support/temp_dir.h"
#include "model/settings.h"

namespace zelvor {
namespace {

TEST(Settings, ReadingFaultsGiveTheDefaults) {
  // One fault discards everything, not just the field it sits in: the row with text after the
  // closing brace names a valid model, yet the result equals Settings{}. Duplicate keys count as
  // faults at both levels, and the array row fails on its sixth element, one more than there are
  // fields.
  const char* faulty[] = {
      R"({"model": "v2",})",
      R"({"model": "a", "model": "b"})",
      R"({"prefs": {"fps": 1, "fps": 2}})",
      R"({"model": 3})",
      R"({"window": [1, 2, 3]})",
      R"({"window": [1, "2"]})",
      R"({"prefs": {"times": 1}})",
      R"({"prefs": null})",
      R"({"model": "v2"} x)",
      R"(["a", null, null, {}, null, 6])",
      R"("text")",
      "",
  };
  for (const char* text : faulty) EXPECT_EQ(parse_settings(text), Settings{}) << text;
}

TEST(Settings, ObjectAndArrayForms) {
  // Unknown keys are skipped whatever they hold, and null for model_file_is is accepted like a
  // missing key. Preferences that are not given keep their defaults.
  Settings s = parse_settings(R"( {"unknown": [1, {"x": 2}], "window": [10, 20.5],
      "prefs": {"fps": 30}, "model_file_is": null, "model": "parakeet-tdt-0.6b-v3"} )");
  EXPECT_EQ(s.model, "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(s.model_file, std::nullopt);
  Prefs p;
  p.fps = 30;
  EXPECT_EQ(s.prefs, p);
  ASSERT_TRUE(s.window);
  EXPECT_EQ((*s.window)[1], 20.5);

  // In the array form the position decides the field, in the order that settings_json writes them.
  // Elements missing at the end keep their defaults, so fps stays 24 and there is no window.
  Settings a = parse_settings(R"(["m", "/x.zvm", "note", [false, true]])");
  EXPECT_EQ(a.model, "m");
  EXPECT_EQ(a.model_file, "/x.zvm");
  EXPECT_EQ(a.model_file_is, "note");
  EXPECT_FALSE(a.prefs.next_to_original);
  EXPECT_TRUE(a.prefs.times);
  EXPECT_EQ(a.prefs.fps, 24.0);
  EXPECT_EQ(a.window, std::nullopt);
}

TEST(Settings, WrittenForm) {
  Settings s;
  s.model = "parakeet-tdt-0.6b-v2";
  s.model_file_is = "mine \"quoted\"";
  s.prefs.fps = 30;
  s.prefs.speed = 1.25;
  // JSON has no infinity, so the expected text below has null for it.
  s.prefs.side = std::numeric_limits<double>::infinity();
  s.window = std::array<double, 2>{800, 600};
  EXPECT_EQ(settings_json(s), R"({
  "model": "parakeet-tdt-0.6b-v2",
  "model_file": null,
  "model_file_is": "mine \"quoted\"",
  "prefs": {
    "next_to_original": true,
    "times": false,
    "frames": false,
    "fps": 30.0,
    "video_rate": true,
    "speed": 1.25,
    "volume": 1.0,
    "side": null,
    "speakers": true,
    "names": false
  },
  "window": [
    800.0,
    600.0
  ]
})");
  // A finite side, so that the number itself goes through the round trip.
  s.prefs.side = -0.5;
  EXPECT_EQ(parse_settings(settings_json(s)), s);
}

TEST(Settings, AdoptWritesOnlyWhenNoModelIsNamed) {
  // The complete file that a first adoption should write, with every preference at its default.
  const std::string fresh = settings_json([] {
    Settings s;
    s.model = "parakeet-tdt-0.6b-v2";
    return s;
  }());
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;                  // "=" : unchanged
  };
  // An unreadable file counts as naming no model and is overwritten, and unknown keys are lost
  // because the new text is built from Settings alone. A model given as empty text still counts as
  // named, so that file stays as it is.
  const Case cases[] = {
      {"no file", std::nullopt, fresh},
      {"syntax error", "{\"model\": ", fresh},
      {"unknown keys go", R"({"theme": "dark", "model": null})", fresh},
      {"own model file", R"({"model_file": "/m.zvm"})", "="},
      {"empty model text", R"({"model": ""})", "="},
      {"another model", R"({"model": "parakeet-tdt-0.6b-v3"})", "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Neither folder exists in the row without a file, so adopting must create both levels.
    std::filesystem::path data = dir / "deep" / "data";
    if (c.before) {
      std::filesystem::create_directories(data);
      test::write_file(data / "settings.json", *c.before);
    }
    Done r = adopt_app_model(data, "parakeet-tdt-0.6b-v2");
    ASSERT_TRUE(r) << r.error();
    // The "=" mark is used only in rows that have a file beforehand, so c.before holds a value
    // when it is read.
    EXPECT_EQ(test::read_file(data / "settings.json"), c.after == "=" ? *c.before : c.after);
  }
}

TEST(Settings, AdoptKeepsPrefsAndWindow) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", R"({"prefs": {"fps": 30}, "window": [1280, 720]})");
  std::filesystem::permissions(dir / "settings.json", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
  ASSERT_TRUE(adopt_app_model(dir.path(), "parakeet-tdt-0.6b-v3"));
  // Rewritten through a new file, which keeps the old one's access rights.
  EXPECT_EQ(std::filesystem::status(dir / "settings.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string text = test::read_file(dir / "settings.json");
  // Given values are kept but rewritten in the standard form, 30 as 30.0, and preferences the file
  // lacked now appear with their defaults.
  EXPECT_NE(text.find("\"fps\": 30.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"names\": false"), std::string::npos) << text;
  EXPECT_NE(text.find("\"window\": [\n    1280.0,\n    720.0\n  ]"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
}

// A write that fails midway (here the file size limit stands in for a full disk) leaves
// the old file whole, and nothing beside it.
TEST(Settings, AdoptThatCannotFinishLeavesTheOldFile) {
  test::TempDir dir;
  const std::string before = R"({"prefs": {"fps": 30}, "window": [1280, 720]})";
  test::write_file(dir / "settings.json", before);
  struct sigaction ignore {}, old_action {};
  // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead, the error expected below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Only the soft limit is lowered, so the process may raise it again afterwards without special
  // rights.
  rlimit small = old_limit;
  small.rlim_cur = 100;  // the new file is longer
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Done r = adopt_app_model(dir.path(), "parakeet-tdt-0.6b-v2");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // The limit and the signal action are restored before this point, because a failed ASSERT leaves
  // the test at once and would otherwise pass both on to later tests.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't write " + (dir / "settings.json").string() + ": " +
                           std::strerror(EFBIG));
  EXPECT_EQ(test::read_file(dir / "settings.json"), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  // A count of one shows that the partly written new file was removed.
  EXPECT_EQ(files, 1u);
}

// A link in the file's place is not followed: the settings count as absent, and the link and
// what it points to stay as they are.
TEST(Settings, AdoptLeavesALinkAlone) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  test::write_file(dir / "elsewhere.json", "{}");
  std::filesystem::create_symlink(dir / "elsewhere.json", dir / "data" / "settings.json");
  Done r = adopt_app_model(dir / "data", "parakeet-tdt-0.6b-v2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't write " + (dir / "data" / "settings.json").string() +
                           ": it isn't a regular file");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "data" / "settings.json"));
  EXPECT_EQ(test::read_file(dir / "elsewhere.json"), "{}");
}

TEST(Settings, AdoptReportsAFolderThatCannotBeMade) {
  test::TempDir dir;
  // A plain file stands where a parent folder is needed, so the folders below it cannot be
  // created.
  test::write_file(dir / "file", "x");
  Done r = adopt_app_model(dir / "file" / "data", "v2");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace zelvor
