// model_open's own failures: the path, the file system, and how messages are composed.
#include <gtest/gtest.h>

#include <string>

#include "../support/temp_dir.h"
#include "zelvor/model.h"

namespace zelvor {
namespace {

// Calls model_open with paths that cannot be opened or hold no valid model, and compares the whole
// message, which puts the path before the reason. The helper starts from a buffer reading
// "unchanged", so a failure without a message is noticed, and it closes the result even when it is
// null, which model_close accepts. Tests that need another buffer size call model_open themselves.
std::string open_message(const char* path, size_t size = 512) {
  char msg[512] = "unchanged";
  Model* m = model_open(path, msg, size);
  model_close(m);
  return m ? "opened" : msg;
}

TEST(ModelOpen, FileSystemFailures) {
  test::TempDir dir;
  std::string missing = (dir / "missing.zvm").string();
  std::string in_missing_folder = (dir / "no" / "such.zvm").string();
  std::string empty = (dir / "empty.zvm").string();
  test::write_file(empty, "");
  std::string folder = dir.path().string();
  struct {
    std::string path, expect;
  } cases[] = {
      {missing, missing + ": No such file or directory"},
      {in_missing_folder, in_missing_folder + ": No such file or directory"},
      {empty, empty + ": empty file or cannot tell its size"},
      {folder, folder + ": cannot open it"},
      {"\xFF.zvm", "\xFF.zvm: not a UTF-8 path"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_message(c.path.c_str()), c.expect) << c.path;
  EXPECT_EQ(open_message(nullptr), "no model path");
}

TEST(ModelOpen, PathLongerThanAnyPlatformTakes) {
  // At most 32,767 UTF-16 units and the terminator; a character beyond U+FFFF counts two.
  std::string emoji = "\xF0\x9F\x98\x80";
  // 16384 characters at two units each make 32768 units, one more than fits.
  std::string pairs;
  for (int i = 0; i < 16384; ++i) pairs += emoji;
  struct {
    std::string path, reason;
  } cases[] = {
      {"/" + std::string(32766, 'a'), "cannot open it"},  // allowed here, refused by the system
      {"/" + std::string(32767, 'a'), "File name too long"},
      {pairs, "File name too long"},
  };
  // The message repeats the path, up to 65536 bytes here, so the buffer must be larger than that
  // or the comparison would see a cut text.
  std::string msg(70000, '\0');
  for (const auto& c : cases) {
    ASSERT_EQ(model_open(c.path.c_str(), msg.data(), msg.size()), nullptr);
    EXPECT_EQ(std::string(msg.c_str()), c.path + ": " + c.reason) << c.path.size();
  }
}

TEST(ModelOpen, ContainerReasonFollowsThePath) {
  test::TempDir dir;
  std::string path = (dir / "short.zvm").string();
  test::write_file(path, std::string(255, 'x'));
  EXPECT_EQ(open_message(path.c_str()), path + ": 255 bytes is shorter than a header");
}

TEST(ModelOpen, MessageIsCutToTheBuffer) {
  test::TempDir dir;
  std::string path = (dir / "m.zvm").string();
  std::string full = path + ": No such file or directory";
  // A size of 11 leaves room for 10 characters and the terminator.
  EXPECT_EQ(open_message(path.c_str(), 11), full.substr(0, 10));
  char msg[4] = "abc";
  EXPECT_EQ(model_open(path.c_str(), msg, 0), nullptr);
  EXPECT_STREQ(msg, "abc");  // size 0: nothing written
  // A null buffer is accepted even with a nonzero size; the call still returns null.
  EXPECT_EQ(model_open(path.c_str(), nullptr, 100), nullptr);
}

TEST(ModelOpen, CloseOfNothing) { model_close(nullptr); }

}  // namespace
}  // namespace zelvor
