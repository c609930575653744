#include "cli/destination.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(FileStem, LastExtensionOnlyAndLeadingDotKept) {
  struct Case {
    const char* path;
    std::optional<std::string> stem;
  } cases[] = {
      {"talk.mp3", "talk"},           {"dir/talk.tar.gz", "talk.tar"}, {".hidden", ".hidden"},
      {"noext", "noext"},             {"a/b/", std::nullopt},          {"..", std::nullopt},
      {"x/.config.wav", ".config"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

TEST(FreeName, CountsFromTwoAndNeverReplaces) {
  TempDir dir;
  EXPECT_EQ(free_name(dir.path(), "talk", "srt"), dir / "talk.srt");
  write_file(dir / "talk.srt", "x");
  EXPECT_EQ(free_name(dir.path(), "talk", "srt"), dir / "talk (2).srt");
  write_file(dir / "talk (2).srt", "x");
  EXPECT_EQ(free_name(dir.path(), "talk", "srt"), dir / "talk (3).srt");
  fs::create_directory(dir / "talk (3).srt");  // a folder is an entry too
  EXPECT_EQ(free_name(dir.path(), "talk", "srt"), dir / "talk (4).srt");
}

TEST(ClaimFreeName, MakesTheNameSoTheNextClaimCountsOn) {
  TempDir dir;
  bool made = false;
  EXPECT_EQ(claim_free_name(dir.path(), "talk", "srt", made), dir / "talk.srt");
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_regular_file(dir / "talk.srt"));
  EXPECT_EQ(claim_free_name(dir.path(), "talk", "srt", made), dir / "talk (2).srt");
  EXPECT_TRUE(made);
  // A folder that is not there: the name is given for the write to report why.
  EXPECT_EQ(claim_free_name(dir / "none", "talk", "srt", made), dir / "none" / "talk.srt");
  EXPECT_FALSE(made);
}

TEST(FreeName, ANameThatCannotBeLookedUpIsReturnedForTheWriteToRefuse) {
  TempDir dir;
  // Longer than any file name may be: every counted name fails to look up as well.
  std::string stem(300, 'x');
  EXPECT_EQ(free_name(dir.path(), stem, "json"), dir / (stem + ".json"));
}

TEST(Destination, FollowsOutputAndFileCount) {
  TempDir dir;
  fs::create_directory(dir / "existing");
  std::string folder = (dir / "a" / "b").string();
  // One input, no -o: standard output.
  EXPECT_EQ(choose_destination(std::nullopt, 1, "in/talk.wav", "txt"), std::nullopt);
  // Several inputs, no -o: beside the input (the current folder when the path has none).
  EXPECT_EQ(choose_destination(std::nullopt, 2, (dir / "talk.wav").string(), "vtt"),
            dir / "talk.vtt");
  EXPECT_EQ(choose_destination(std::nullopt, 2, "talk.wav", "vtt"), fs::path(".") / "talk.vtt");
  // One input, -o naming no folder: exactly that path, even when it exists.
  write_file(dir / "out.txt", "old");
  EXPECT_EQ(choose_destination((dir / "out.txt").string(), 1, "talk.wav", "txt"),
            dir / "out.txt");
  // -o naming an existing folder, or ending with a separator, or several inputs: a free name
  // inside, the folder created with its parents.
  EXPECT_EQ(choose_destination((dir / "existing").string(), 1, "x/talk.wav", "md"),
            dir / "existing" / "talk.md");
  EXPECT_EQ(choose_destination(folder + "/", 1, "talk.wav", "json"), fs::path(folder) / "talk.json");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(choose_destination((dir / "c").string(), 2, "talk.wav", "srt"), dir / "c" / "talk.srt");
  EXPECT_TRUE(fs::is_directory(dir / "c"));
  // An input without an ordinary last component takes the stem "transcript".
  EXPECT_EQ(choose_destination((dir / "c").string(), 2, "..", "srt"),
            dir / "c" / "transcript.srt");
}

}  // namespace
}  // namespace zelvor
