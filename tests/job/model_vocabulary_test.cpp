/*
 * Writes a small recognizer model with three known word pieces, opens it and feeds hand-made
 * tokens through the intake, to check the step from a model's own vocabulary to finished
 * sentences. The vocabulary is taken from the open model, so the model is closed only after the
 * last use.
 */
#include "zelvor/model_vocabulary.h"

#include <gtest/gtest.h>

#include "model/model_fixture.h"
#include "transcribe/transcript_intake.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

// The sentence routines see a real model's pieces: word starts, punctuation and rendering.
TEST(ModelVocabulary, SentencesFromARealModelsPieces) {
  zvm::RecognizerShape shape = *zvm::recognizer_preset("tiny");
  zvm::Writer w = zvm::make_recognizer(shape, 1, "vocab-test");
  std::vector<zvm::Piece> pieces = zvm::make_pieces(shape.vocab);
  // The literals are split after \x81 because a hex escape takes in every hex digit that follows:
  // joined, the B of Bye would become part of the escape.
  pieces[10] = {"\xE2\x96\x81" "Hello", 1};
  pieces[11] = {"\xE2\x96\x81" "there", 1};
  pieces[12] = {"\xE2\x96\x81" "Bye", 1};
  w.vocabulary(pieces, ".,?!");
  Model* model = test::open_written(w);
  ASSERT_NE(model, nullptr);

  Vocabulary vocabulary = vocabulary_of_model(model);
  size_t length = 0;
  const char* text = vocabulary.piece(vocabulary.user, 10, &length);
  EXPECT_EQ(std::string(text, length), "\xE2\x96\x81" "Hello");
  // An id far past the vocabulary must set the length to 0 itself, since length still holds 8 from
  // the call before.
  vocabulary.piece(vocabulary.user, 1u << 30, &length);
  EXPECT_EQ(length, 0u);

  // "Hello there. Bye": piece 1 is "." in every made vocabulary.
  std::vector<Token> tokens = {{10, 0, 2}, {11, 4, 2}, {1, 6, 1}, {12, 20, 2}};
  SentenceIntake intake(&vocabulary, model_frame_seconds(model), model_name(model), false);
  WindowTokens window;
  window.tokens = tokens.data();
  window.count = tokens.size();
  window.end = 2.0;
  window.last = true;
  std::vector<Sentence> sentences;
  std::string error;
  ASSERT_TRUE(intake.take_window(window, sentences, error)) << error;
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[0].text, "Hello there.");
  EXPECT_EQ(sentences[1].text, "Bye");
  // The "." piece has no word-start mark, so it joins "there" and does not count as a third word.
  ASSERT_EQ(sentences[0].words.size(), 2u);
  EXPECT_EQ(sentences[0].words[1].text, "there.");
  model_close(model);
}

}  // namespace
}  // namespace zelvor
