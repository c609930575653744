/*
 * Runs the command that lists the models and compares its complete output with fixed text, column
 * spacing included. A listing combines the catalog's names and sizes, the files present in the
 * models folder, and the settings, which decide what is in use. Normal output and errors are
 * caught in separate streams, so a failure can be shown to print no partial list.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "model/models_command.h"
#include "store_fixture.h"

namespace zelvor {
namespace {

struct Listing {
  int rc;
  std::string out;
  std::string err;
};

Listing list(const StoreContext& store) {
  std::ostringstream out, err;
  int rc = run_models_command(store, out, err);
  return {rc, out.str(), err.str()};
}

TEST(ModelsCommand, Listings) {
  test::StoreFixture s;
  const Catalog real = builtin_catalog();  // the listing's sizes come from the catalog
  s.catalog = real;
  // Sizes are shown in decimal megabytes, rounded: 624,480,196 bytes give 624 MB and 647,552,644
  // give 648 MB.
  const std::string v2_absent =
      "parakeet-tdt-0.6b-v2    English       English only             624 MB  not downloaded\n";
  const std::string v3_absent =
      "parakeet-tdt-0.6b-v3    Multilingual  25 European languages    648 MB  not downloaded\n";
  const std::string speaker_absent =
      "nemotron-3-diarization  Speakers      for --speakers           100 MB  not downloaded\n";

  Listing l = list(s.store());
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.out, v2_absent + v3_absent + speaker_absent);
  EXPECT_EQ(l.err, "");

  // Downloaded and in use; other files in the folder do not matter.
  s.put("parakeet-tdt-0.6b-v3.zvm");
  s.put("something-else.zvm");
  s.put("nemotron-3-diarization.zvm");
  s.settings(R"({"model": "parakeet-tdt-0.6b-v3"})");
  l = list(s.store());
  EXPECT_EQ(l.out,
            v2_absent +
                "parakeet-tdt-0.6b-v3    Multilingual  25 European languages    648 MB  in use\n"
                "nemotron-3-diarization  Speakers      for --speakers           100 MB  downloaded\n");

  // A file of the user's own is in use instead.
  s.put("parakeet-tdt-0.6b-v2.zvm");
  std::string own = (s.dir / "own.zvm").string();
  test::write_file(own, "x");
  // The settings still name v3, but model_file wins: v3 drops to "downloaded", and the user's file
  // gets a row of its own before the speaker model.
  s.settings(R"({"model": "parakeet-tdt-0.6b-v3", "model_file": ")" + own + "\"}");
  l = list(s.store());
  EXPECT_EQ(l.out,
            "parakeet-tdt-0.6b-v2    English       English only             624 MB  downloaded\n"
            "parakeet-tdt-0.6b-v3    Multilingual  25 European languages    648 MB  downloaded\n"
            "your own file           " + own + "  in use\n"
            "nemotron-3-diarization  Speakers      for --speakers           100 MB  downloaded\n");
}

TEST(ModelsCommand, Failures) {
  test::StoreFixture s;
  // Without a data folder there is nowhere to look for files, so the command fails before it
  // prints a row.
  Listing l = list({std::nullopt, &s.catalog, &s.platform});
  EXPECT_EQ(l.rc, 1);
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, "zelvor-cli: no data folder for the app on this system\n");

  // The catalog still holds its models here, yet a broken file list ends the command with code 1.
  s.catalog.override_error = "ZELVOR_CATALOG x.json: not valid JSON";
  l = list(s.store());
  EXPECT_EQ(l.rc, 1);
  EXPECT_EQ(l.err, "zelvor-cli: ZELVOR_CATALOG x.json: not valid JSON\n");
}

}  // namespace
}  // namespace zelvor
