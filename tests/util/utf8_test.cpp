/*
 * Checks UTF-8 validation, the replacement of bad bytes, and SHA-256 digests written as 64
 * lower-case hex digits.
 */
#include "util/sha256.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace zelvor {
namespace {

TEST(Utf8, ValidityFollowsRfc3629) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xE2\x96\x81word", true},           // U+2581
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xC0\xAF", false},                  // overlong
      {"\xE0\x80\xAF", false},              // overlong
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\xE2\x96", false},                  // truncated at the end
      {"\x80", false},                      // lone continuation
  };
  // A failing row prints its raw bytes, which may themselves be invalid UTF-8.
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, SanitizeReplacesEachBadByte) {
  // The bad byte becomes U+FFFD, three bytes long, and its neighbours stay. The literals are split
  // before b because b is a hex digit and would be read into the escape.
  EXPECT_EQ(utf8_sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_sanitize("\xE2\x96\x81"), "\xE2\x96\x81");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("[]"), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

}  // namespace
}  // namespace zelvor
