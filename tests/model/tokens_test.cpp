// Rendering tokens as text and grouping them into words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_fixture.h"
#include "zelvor/tokens.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

// The UTF-8 bytes of U+2581, which starts a word. Keeping it a literal of its own ends the hex
// escape before the text that follows: written as one literal, "\x81a" would read the letter a as
// a further hex digit.
#define WORD_MARK "\xE2\x96\x81"

// Each value is the index of its piece in the list given to vocabulary() below, so the two must
// keep the same order. kPieces comes last and is therefore the size of the vocabulary.
enum : uint32_t { kHello, kWorld, kStop, kUnk, kCtrl, kMark, kHi, kA, kB, kIng, kEmpty, kPieces };

class Tokens : public testing::Test {
 protected:
  // One model serves the whole suite; the tests read it and leave it unchanged.
  static void SetUpTestSuite() {
    zvm::RecognizerShape s = *zvm::recognizer_preset("tiny");
    // The shape must agree with the number of pieces listed below. It also puts the 9999 used by
    // the tests outside the vocabulary.
    s.vocab = kPieces;
    zvm::Writer w = zvm::make_recognizer(s, 1, "tokens");
    w.vocabulary({{WORD_MARK "Hello", 1},
                  {WORD_MARK "world", 1},
                  {WORD_MARK ".", 1},
                  {"<unk>", 2},
                  {"<ctrl>", 3},
                  {WORD_MARK, 1},
                  {WORD_MARK "Hi", 1},
                  {WORD_MARK "a", 1},
                  {WORD_MARK "b", 1},
                  {"ing", 1},
                  {"", 4}},
                 ".,");
    model_ = test::open_written(w);
    ASSERT_NE(model_, nullptr);
  }
  static void TearDownTestSuite() { model_close(model_); }

  // Renders pieces with zero times. The returned length equals the stored length only while the
  // text fits in the buffer, so cases here must stay under 256 bytes.
  static std::string text(const std::vector<uint32_t>& pieces) {
    std::vector<Token> tokens;
    for (uint32_t p : pieces) tokens.push_back({p, 0, 0});
    char buffer[256];
    uint64_t n = tokens_text(model_, tokens.data(), tokens.size(), buffer, sizeof buffer);
    EXPECT_EQ(n, std::string(buffer).size());
    return buffer;
  }

  static Model* model_;
};

Model* Tokens::model_ = nullptr;

// In the kUnk case the unknown piece brings a space on both sides and the marker of kB adds
// another, which gives the two spaces before b.
TEST_F(Tokens, Text) {
  struct {
    std::vector<uint32_t> pieces;
    std::string expect;
  } cases[] = {
      {{}, ""},
      {{kHello, kWorld, kStop}, "Hello world."},  // the stop drops the space before it
      {{kCtrl, kHi}, "Hi"},
      {{kMark, kHi}, " Hi"},  // only one leading marker is dropped
      {{kA, kUnk, kB}, "a \xE2\x81\x87  b"},
      {{kHello, kIng, kEmpty, kWorld}, "Helloing world"},
      {{kHello, 9999, kWorld}, "Hello world"},  // outside the vocabulary: skipped
      {{9999, kHello}, "Hello"},
      {{kStop}, "."},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.pieces), c.expect);
}

// The size counts the terminator, and the result is the full length even when the text is cut.
// With size 5 there is room for 4 bytes, but "a " and the mark need 5, so the mark is left out
// whole; size 6 holds it.
TEST_F(Tokens, TextIsCutBeforeACharacterThatDoesNotFit) {
  // "Hello world." is 12 bytes; "a ⁇  b" holds the 3-byte mark at bytes 2..4.
  std::vector<Token> hello = {{kHello, 0, 0}, {kWorld, 0, 0}, {kStop, 0, 0}};
  std::vector<Token> mark = {{kA, 0, 0}, {kUnk, 0, 0}, {kB, 0, 0}};
  struct {
    const std::vector<Token>* tokens;
    size_t size;
    std::string stored;
    uint64_t length;
  } cases[] = {
      {&hello, 4, "Hel", 12}, {&hello, 12, "Hello world", 12}, {&hello, 13, "Hello world.", 12},
      {&mark, 4, "a ", 8},    {&mark, 5, "a ", 8},             {&mark, 6, "a \xE2\x81\x87", 8},
      {&hello, 1, "", 12},
  };
  for (const auto& c : cases) {
    // The filler shows a missing terminator, since the string read back would then run on into
    // '#'.
    std::string buffer(c.size, '#');
    EXPECT_EQ(tokens_text(model_, c.tokens->data(), c.tokens->size(), buffer.data(), c.size),
              c.length);
    EXPECT_EQ(std::string(buffer.c_str()), c.stored) << c.size;
  }
  // A size of zero leaves no room even for the terminator, so the buffer must stay as it was.
  char untouched[4] = "abc";
  EXPECT_EQ(tokens_text(model_, hello.data(), hello.size(), untouched, 0), 12u);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(tokens_text(model_, nullptr, 0, untouched, 0), 0u);
  EXPECT_STREQ(untouched, "abc");
}

// A word's end is the start plus the length of its last token: 2 + 1 = 3, then 6 + 1 = 7. The id
// outside the vocabulary has no marker and stays in the word begun by kWorld, while the stop has
// one and forms a word of its own.
TEST_F(Tokens, Words) {
  std::vector<Token> tokens = {
      {kHello, 0, 1}, {kIng, 2, 1}, {kWorld, 4, 2}, {9999, 6, 1}, {kStop, 8, 0}};
  // There can be as many words as tokens, so the output is sized for that.
  std::vector<Word> words(tokens.size());
  ASSERT_EQ(tokens_words(model_, tokens.data(), tokens.size(), words.data()), 3u);
  struct {
    int32_t first, count, start, end;
  } expect[] = {{0, 2, 0, 3}, {2, 2, 4, 7}, {4, 1, 8, 8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(words[i].first, expect[i].first) << i;
    EXPECT_EQ(words[i].count, expect[i].count) << i;
    EXPECT_EQ(words[i].start, expect[i].start) << i;
    EXPECT_EQ(words[i].end, expect[i].end) << i;
  }
}

// The first token opens a word even without a marker, and the unknown piece does not split it. The
// end is 9 + 4 = 13.
TEST_F(Tokens, WordsWithoutAnyMarkerAreOne) {
  std::vector<Token> tokens = {{kIng, 3, 1}, {kUnk, 5, 2}, {kIng, 9, 4}};
  Word words[3];
  ASSERT_EQ(tokens_words(model_, tokens.data(), tokens.size(), words), 1u);
  EXPECT_EQ(words[0].first, 0);
  EXPECT_EQ(words[0].count, 3);
  EXPECT_EQ(words[0].start, 3);
  EXPECT_EQ(words[0].end, 13);
  EXPECT_EQ(tokens_words(model_, tokens.data(), 0, words), 0u);
}

TEST(EngineCompiler, NamesTheCompiler) {
  std::string c = engine_compiler();
  EXPECT_TRUE(c.starts_with("gcc ") || c.starts_with("clang ")) << c;
}

}  // namespace
}  // namespace zelvor
