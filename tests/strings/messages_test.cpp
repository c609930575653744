/*
 * Pins the wording of the built-in messages and the rules for looking them up, filling their
 * placeholders and adding a detail. Cases about wording go through the shared catalog, which
 * message_text uses when given none; cases about rules parse a small JSON catalog on the spot, so
 * rewording a message leaves them alone.
 */
#include "strings/messages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelvor {
namespace {

TEST(MessageText, CatalogTexts) {
  struct Case {
    const char* key;
    MessageArgs args;
    std::string text;
  } cases[] = {
      {"decode.not_found", {}, "File not found"},
      {"problem.memory", {}, "Not enough memory. Close other apps and try again."},
      // Without the built-in decoder, what to install on this system, not on another.
      {"decode.needs_media_foundation", {},
       "This build of zelvor-cli has no FFmpeg libraries. Install ffmpeg, or build it again with "
       "libavformat-dev, libavcodec-dev and libavutil-dev, to read files other than WAV and AIFF."},
      {"download.cant_reach", {{"host", "models.example.org:8443"}}, "Can't reach models.example.org:8443"},
      {"download.too_much", {{"host", "h"}}, "h sent too much"},
      // A placeholder without its argument stays; an argument without a placeholder is unused.
      {"download.not_answering", {{"port", "1"}}, "{host} isn't answering"},
      // Absent keys read as themselves, placeholders still filled.
      {"nowhere.{what}", {{"what", "x"}}, "nowhere.x"},
      {"decode.Not_found", {}, "decode.Not_found"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_text(c.key, c.args), c.text) << c.key;
}

TEST(MessageText, HoldsTheCommandLineKeys) {
  const char* keys[] = {"decode.cant_convert", "decode.cant_start_ffmpeg", "decode.needs_ffmpeg",
                        "decode.needs_media_foundation", "decode.no_audio", "decode.not_found",
                        "decode.not_media", "decode.unreadable", "decode.unreadable_try_ffmpeg",
                        "download.cant_check", "download.cant_reach", "download.cant_save",
                        "download.connection_lost", "download.damaged", "download.disk_full",
                        "download.not_answering", "download.not_found", "download.too_much", "problem.memory"};
  // The equal count and the lookups below together make the sets identical: a key added to the
  // catalog fails here, a renamed one fails in the loop. This holds only while the list has no
  // duplicates.
  EXPECT_EQ(message_catalog().texts.size(), std::size(keys));
  for (const char* key : keys) EXPECT_TRUE(message_catalog().texts.count(key)) << key;
}

TEST(MessageText, ArgumentsFillInNameOrderWithoutOverlap) {
  auto catalog = parse_message_catalog(R"({"k": "{a}{a}{b}, {aa}"})");
  // After "a" the text is "<{b}><{b}>{b}, {aa}", and "b" then fills all three. "{aa}" stays
  // because a placeholder matches only with its closing brace.
  ASSERT_TRUE(catalog);
  // "a" goes first and its value brings a "{b}" that the later "b" then fills.
  EXPECT_EQ(message_text(*catalog, "k", {{"b", "B"}, {"a", "<{b}>"}}), "<B><B>B, {aa}");
  // A value holding its own placeholder is not filled again.
  EXPECT_EQ(message_text(*catalog, "k", {{"a", "{a}"}}), "{a}{a}{b}, {aa}");
}

TEST(MessageCatalog, EntryShapes) {
  auto catalog = parse_message_catalog(
      R"({"p": {"one": "{n} file", "other": "{n} files"}, "q": {"one": "only one"}, "r": 3,
          "s": "no\u00a0break"})");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(message_text(*catalog, "p", {{"n", "2"}}), "2 files");
  // An entry with no "other" form, or one that is a number, doesn't fail the parse; its key reads
  // as itself, as if absent.
  EXPECT_EQ(message_text(*catalog, "q", {}), "q");
  EXPECT_EQ(message_text(*catalog, "r", {}), "r");
  // The literal is split because a hex escape takes every hex digit after it, and the "b" of
  // "break" is one.
  EXPECT_EQ(message_text(*catalog, "s", {}), "no\xc2\xa0" "break");
  EXPECT_FALSE(parse_message_catalog("[1, 2]"));
  EXPECT_FALSE(parse_message_catalog("\"text\""));
  EXPECT_FALSE(parse_message_catalog("{broken"));
}

TEST(MessageWithDetail, DetailInParenthesesOnOneLine) {
  EXPECT_EQ(message_with_detail("decode.unreadable", {}, "moov atom not found\nInvalid data"),
            "Can't read this file (moov atom not found; Invalid data)");
  EXPECT_EQ(message_with_detail("decode.unreadable", {}, ""), "Can't read this file");
  EXPECT_EQ(message_with_detail("download.cant_reach", {{"host", "h:1"}}, "timed out"), "Can't reach h:1 (timed out)");
  // Each newline turns into "; ", so a lone newline is not an empty detail and still gets its
  // parentheses.
  EXPECT_EQ(message_with_detail("decode.unreadable", {}, "\n"), "Can't read this file (; )");
}

TEST(MessageCatalog, FirstUseFromManyThreadsSeesOneCatalog) {
  std::vector<const MessageCatalog*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that never grows, so no lock is needed;
  // the joins come before the reads.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &message_catalog(); });
  for (auto& t : threads) t.join();
  for (auto* c : seen) {
    EXPECT_EQ(c, seen[0]);
    // The same 19 as in the key list above; a new message changes both.
    EXPECT_EQ(c->texts.size(), 19u);
  }
}

}  // namespace
}  // namespace zelvor
