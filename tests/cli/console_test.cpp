/*
 * Checks what the command line tool shows on a terminal: the text of progress updates, when they
 * are wanted, and the file names put in messages. Progress depends on what standard error is
 * connected to, so those tests swap the descriptor itself, first for a file and then for a
 * pseudo-terminal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/display_name.h"
#include "../support/temp_dir.h"

namespace zelvor {
namespace {

TEST(Progress, UpdatesArePaddedTo79ColumnsAndNeverCut) {
  EXPECT_EQ(progress_update("a.wav: reading the audio"),
            "\ra.wav: reading the audio" + std::string(79 - 24, ' '));
  const std::string long_text(100, 'x');
  EXPECT_EQ(progress_update(long_text), "\r" + long_text);
  // Columns, not bytes: a name of two-byte letters still ends at column 79.
  EXPECT_EQ(progress_update("\xc3\xa9t\xc3\xa9"), "\r\xc3\xa9t\xc3\xa9" + std::string(76, ' '));
  // With no text, a second carriage return follows the blanks, leaving the cursor at the start of
  // the cleared line.
  const std::string clear = "\r" + std::string(79, ' ') + "\r";
  EXPECT_EQ(progress_update(""), clear);
}

// Points standard error elsewhere for the life of the object.
class StderrRedirect {
 public:
  // Keeps a duplicate of the real standard error to restore later; fd itself stays the caller's to
  // close.
  explicit StderrRedirect(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StderrRedirect() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Progress, WantedOnlyOnATerminalWithoutQuiet) {
  test::TempDir dir;
  int file = open((dir / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  {
    StderrRedirect to_file(file);
    EXPECT_FALSE(progress_wanted(false));
    EXPECT_FALSE(progress_wanted(true));
  }
  close(file);

  // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
  // becoming the test's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    StderrRedirect to_terminal(terminal);
    EXPECT_TRUE(progress_wanted(false));
    EXPECT_FALSE(progress_wanted(true));
  }
  close(terminal);
  close(master);
}

// Paths without an ordinary last component come back whole; bytes that are not UTF-8 become
// U+FFFD.
TEST(DisplayName, OrdinaryNamesElseTheArgument) {
  struct Case {
    std::string path, name;
  } cases[] = {
      {"talk.mp3", "talk.mp3"},
      {"/home/a/rec/talk.mp3", "talk.mp3"},
      {"rec/", "rec/"},
      {".", "."},
      {"..", ".."},
      {"rec/..", "rec/.."},
      {"/", "/"},
      {"", ""},
      {"a/b\xff.wav", "b\xEF\xBF\xBD.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
  EXPECT_FALSE(ordinary_file_name("rec/"));
}

}  // namespace
}  // namespace zelvor
