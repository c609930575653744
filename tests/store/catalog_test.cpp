/*
 * Pins down the built-in model catalog, the lookup of a model by name, and the JSON file list that
 * can replace file sizes and digests. A test takes a fresh catalog, applies a list to it or sets
 * its error, and then reads the entries or calls find_catalog_model. Failures come back as results
 * whose exact message is compared, or are kept in override_error, which a later lookup reports.
 * The literal sizes, names and edition order must change together with the catalog.
 */
#include <gtest/gtest.h>

#include "model/catalog.h"

namespace zelvor {
namespace {

// The tail is only what follows the last hyphen, so "v2" matches and "0.6b-v2" does not. Ids and
// tails are compared with case, while a key such as "English" matches in either case. The
// diarization file belongs to cat.speaker, not to cat.models, so the lookup does not find it.
TEST(Catalog, FindsByIdTailOrKey) {
  const Catalog cat = builtin_catalog();
  struct Case {
    const char* name;
    const char* found;  // nullptr: not found
  };
  const Case cases[] = {
      {"parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v2"},
      {"v2", "parakeet-tdt-0.6b-v2"},
      {"English", "parakeet-tdt-0.6b-v2"},
      {"ENGLISH", "parakeet-tdt-0.6b-v2"},
      {"multilingual", "parakeet-tdt-0.6b-v3"},
      {"v3", "parakeet-tdt-0.6b-v3"},
      {"V2", nullptr},
      {"PARAKEET-TDT-0.6B-V2", nullptr},
      {"0.6b-v2", nullptr},
      {"nemotron-3-diarization", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<const CatalogModel*> r = find_catalog_model(cat, c.name);
    if (c.found) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value()->id, c.found);
    } else {
      ASSERT_FALSE(r);
      // The name is repeated in the message just as it was asked for.
      EXPECT_EQ(r.error(), std::string("no model ") + c.name + " (zelvor-cli models shows the list)");
    }
  }
}

TEST(Catalog, EditionsAndSizes) {
  const Catalog cat = builtin_catalog();
  ASSERT_EQ(cat.models.size(), 2u);
  const CatalogModel& v2 = cat.models[0];
  const CatalogModel& v3 = cat.models[1];
  std::vector<std::string> names;
  for (const Edition& e : v3.editions) names.push_back(e.name);
  // Order matters as well as content, because the checks below pick editions by index: 1 is coreml
  // and 5 is qnn-x1e80100.
  EXPECT_EQ(names, (std::vector<std::string>{"cpu", "coreml", "qnn-sm8650", "qnn-sm8750",
                                             "qnn-sm8850", "qnn-x1e80100", "qnn-sc8480xp"}));
  EXPECT_EQ(cpu_edition(v2).model.name, "parakeet-tdt-0.6b-v2.zvm");
  EXPECT_EQ(cpu_edition(v2).model.size, 624'480'196u);
  EXPECT_EQ(cpu_edition(v3).model.size, 647'552'644u);
  EXPECT_EQ(v3.editions[1].encoder->name, "parakeet-tdt-0.6b-v3-encoder.mlmodelc.aar");
  EXPECT_EQ(v3.editions[1].encoder->size, 545'275'075u);
  EXPECT_EQ(v3.editions[5].model.name, "parakeet-tdt-0.6b-v3-slim.zvm");
  EXPECT_EQ(v3.editions[5].model.size, 35'187'972u);
  EXPECT_EQ(v3.editions[5].encoder->name, "parakeet-tdt-0.6b-v3-x1e80100.qnn");
  // Both models' encoders for this edition must have equal sizes, so the check compares them with
  // each other and needs no literal.
  EXPECT_EQ(v3.editions[5].encoder->size, v2.editions[5].encoder->size);
  EXPECT_EQ(v3.editions[5].platforms, (std::vector<std::string>{"android", "windows"}));
  EXPECT_EQ(v3.languages.size(), 25u);
  EXPECT_EQ(cat.speaker.file.size, 100'498'048u);
  // Digests are unknown until a file list supplies them.
  EXPECT_EQ(cpu_edition(v2).model.sha256, "");
}

TEST(Catalog, FileListReplacesSizesAndDigests) {
  Catalog cat = builtin_catalog();
  // A digest must be 64 lower-case hexadecimal digits, and a repeated letter from a to f is enough
  // to meet that.
  const std::string d1(64, 'a'), d2(64, 'b');
  Done r = apply_catalog_files(cat, R"({"files": [
      {"name": "parakeet-tdt-0.6b-v2-slim.zvm", "size": 1234, "sha256": ")" + d1 + R"("},
      {"name": "nemotron-3-diarization.zvm", "size": 99, "sha256": ")" + d2 + R"("}]})",
                               "list.json");
  ASSERT_TRUE(r) << r.error();
  // The slim file is shared by every accelerator edition of the model.
  for (size_t i = 1; i < cat.models[0].editions.size(); ++i) {
    // Entries are matched by file name, so the one slim entry has to reach each edition that uses
    // that file. The loop starts at 1 to pass over the first edition, which the list does not
    // name.
    EXPECT_EQ(cat.models[0].editions[i].model.size, 1234u);
    EXPECT_EQ(cat.models[0].editions[i].model.sha256, d1);
  }
  // The list names no v3 file, so that model must stay as it was.
  EXPECT_EQ(cat.models[1].editions[1].model.sha256, "");
  EXPECT_EQ(cat.speaker.file.size, 99u);
  EXPECT_EQ(cat.speaker.file.sha256, d2);
}

// Each row breaks one rule: JSON syntax, the outer object, a known name, the digest's form, or a
// size that is not negative. The rows for the name and the size carry a good digest, so only the
// intended fault can cause the message.
TEST(Catalog, FileListErrorsLeaveTheCatalogAlone) {
  const std::string good(64, 'c');
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"{", "ZELVOR_CATALOG l.json: not valid JSON"},
      {"[]", "ZELVOR_CATALOG l.json: expected an object with a \"files\" array"},
      {R"({"files": [{"name": "x.zvm", "size": 1, "sha256": ")" + good + R"("}]})",
       "ZELVOR_CATALOG l.json: x.zvm is no file of the catalog"},
      {R"({"files": [{"name": "nemotron-3-diarization.zvm", "size": 1, "sha256": "ABC"}]})",
       "ZELVOR_CATALOG l.json: the sha256 of nemotron-3-diarization.zvm is not 64 lower-case "
       "hexadecimal digits"},
      {R"({"files": [{"name": "nemotron-3-diarization.zvm", "size": -1, "sha256": ")" + good +
           R"("}]})",
       "ZELVOR_CATALOG l.json: each file needs \"name\" (text), \"size\" (bytes) and \"sha256\" "
       "(text)"},
  };
  for (const Case& c : cases) {
    // A fresh catalog per row keeps a change made by one row from showing up in the next.
    Catalog cat = builtin_catalog();
    Done r = apply_catalog_files(cat, c.json, "l.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    // The last two rows name this very file with another size, so an entry stored before it was
    // fully checked would show here.
    EXPECT_EQ(cat.speaker.file.size, 100'498'048u);
  }
}

TEST(Catalog, BrokenFileListIsReportedByTheLookup) {
  Catalog cat = builtin_catalog();
  // Set by hand to test the lookup alone. "v2" would otherwise be found, so the error can only
  // come from this field.
  cat.override_error = "ZELVOR_CATALOG l.json: not valid JSON";
  Result<const CatalogModel*> r = find_catalog_model(cat, "v2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cat.override_error);
}

}  // namespace
}  // namespace zelvor

#include "../support/temp_dir.h"

namespace zelvor {
namespace {

TEST(Catalog, FileListFromAPath) {
  test::TempDir dir;
  const std::string digest(64, 'd');
  // The line break inside the raw string falls between two JSON members, where white space is
  // allowed.
  test::write_file(dir / "list.json", R"({"files": [{"name": "parakeet-tdt-0.6b-v3.zvm",
      "size": 7, "sha256": ")" + digest + "\"}]}");
  // The path is a temporary that lives until the end of this statement, so its c_str() is good for
  // the call but not afterwards.
  Catalog c = catalog_with_files_from((dir / "list.json").c_str());
  EXPECT_EQ(c.override_error, "");
  EXPECT_EQ(cpu_edition(c.models[1]).model.sha256, digest);
  EXPECT_EQ(cpu_edition(c.models[1]).model.size, 7u);

  c = catalog_with_files_from((dir / "missing.json").c_str());
  EXPECT_EQ(c.override_error,
            "ZELVOR_CATALOG names " + (dir / "missing.json").string() + ", which can't be read");
  // A list that can't be read still yields a usable catalog with the built-in sizes; the 7 from
  // the earlier list does not carry over.
  EXPECT_EQ(cpu_edition(c.models[1]).model.size, 647'552'644u);
  // A directory exists but has no text to read, so it is reported like a missing file.
  EXPECT_EQ(catalog_with_files_from(dir.path().c_str()).override_error,
            "ZELVOR_CATALOG names " + dir.path().string() + ", which can't be read");
  EXPECT_EQ(catalog_with_files_from("").override_error, "");
  // Having no path means that no list was asked for, which is not an error.
  EXPECT_EQ(catalog_with_files_from(nullptr).override_error, "");
}

}  // namespace
}  // namespace zelvor
