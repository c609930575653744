// The sentence rules over a real model's vocabulary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../model/model_fixture.h"
#include "transcribe/transcript_intake.h"
#include "zelvor/text.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

// U+2581 in UTF-8, the mark that opens a piece starting a new word. As a macro it can be joined to
// the string literal after it.
#define MARK "\xE2\x96\x81"

// Piece ids, in the same order as the vocabulary list written below, so the two must change
// together. kPieces comes last and is therefore the count, 10.
enum : uint32_t { kDr, kStop, kSmith, kArrived, kHe, kLeft, kShe, kStayed, kUnk, kCtrl, kPieces };

TEST(ModelReader, SentencesFromModelPieces) {
  zvm::RecognizerShape shape = *zvm::recognizer_preset("tiny");
  // Replaces the preset's vocabulary size so that it agrees with the ten pieces written to the
  // file.
  shape.vocab = kPieces;
  zvm::Writer w = zvm::make_recognizer(shape, 1, "reader");
  w.vocabulary({{MARK "Dr", 1}, {".", 1}, {MARK "Smith", 1}, {MARK "arrived", 1}, {MARK "He", 1},
                {MARK "left", 1}, {MARK "She", 1}, {MARK "stayed", 1}, {"<unk>", 2}, {"<c>", 3}},
               ".,");
  Model* model = test::open_written(w);
  ASSERT_NE(model, nullptr);
  TokenReader reader = token_reader_of_model(model);

  size_t length = 0;
  const char* smith = reader.piece(reader.user, kSmith, &length);
  EXPECT_EQ(std::string(smith, length), MARK "Smith");
  // An id past the vocabulary gives length 0, which the test reads instead of the returned
  // pointer.
  reader.piece(reader.user, kPieces + 5, &length);
  EXPECT_EQ(length, 0u);

  // A control piece renders as nothing and starts no word.
  std::vector<uint32_t> pieces = {kDr,  kStop, kSmith, kCtrl,  kArrived, kStop,
                                  kHe,  kLeft, kStop,  kShe,   kStayed,  kStop};
  std::vector<Token> tokens;
  // The size is read before the push, so the twelve tokens start at frames 0, 2, 4 and so on to
  // 22, one frame long each. Dr ends at frame 1 and Smith starts at 4, a pause too short to end a
  // sentence after the abbreviation.
  for (uint32_t p : pieces) tokens.push_back(Token{p, static_cast<int32_t>(2 * tokens.size()), 1});
  SentenceIntake intake(&reader, 0.08, "any", false);
  WindowTokens window;
  window.tokens = tokens.data();
  window.count = tokens.size();
  window.end = 3.0;
  // Without this the closing sentence would stay pending, since no word follows its full stop.
  window.last = true;
  std::vector<Sentence> sentences;
  std::string error;
  ASSERT_TRUE(intake.take_window(window, sentences, error)) << error;
  ASSERT_EQ(sentences.size(), 3u);
  EXPECT_EQ(sentences[0].text, "Dr. Smith arrived.");
  EXPECT_EQ(sentences[1].text, "He left.");
  EXPECT_EQ(sentences[2].text, "She stayed.");
  ASSERT_EQ(sentences[0].words.size(), 3u);
  EXPECT_EQ(sentences[0].words[0].text, "Dr.");
  EXPECT_EQ(sentences[0].words[1].text, "Smith");
  model_close(model);
}

}  // namespace
}  // namespace zelvor
