// Whatever the windows and the punctuation, every word ends up in exactly one sentence, in order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/test_vocabulary.h"
#include "transcribe/transcript_intake.h"

namespace zelvor {
namespace {

using testing::TestVocabulary;

// Feeds 40 random transcripts through an intake and compares the text of the words coming out with
// that of the words going in. Odd rounds carry speakers and every third round uses the English
// model name, so both settings are met in all their combinations.
TEST(SentenceIntake, KeepsEveryWordInOrder) {
  const char* pieces[] = {"_Dr", "_he", "_She", "_1990", "_U", "_mister", "_\"", "_ok",
                          ".",   ",",   "?",    "!",     "s",  "\"",      "_,", "_."};
  // The seed is fixed, so a failing round can be repeated. The generator's raw values are used
  // with %, because the standard fixes them, while the results of its distributions may differ
  // between libraries.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    TestVocabulary v;
    const bool speakers = round % 2 == 1;
    SentenceIntake intake(v.vocabulary(), 0.08, round % 3 ? "other" : kEnglishModelName, speakers);
    std::vector<Sentence> sentences;
    std::vector<std::string> spoken;  // every word's text, window by window
    int32_t frame = 0;
    const int windows = 1 + static_cast<int>(random() % 6);
    for (int w = 0; w < windows; ++w) {
      std::string script;
      const int count = static_cast<int>(random() % 120);
      for (int k = 0; k < count; ++k) {
        script += std::string(k ? " " : "") + pieces[random() % std::size(pieces)];
        script += "#" + std::to_string(1 + random() % 4);
        // One token in five is followed by a gap of 0 to 11 frames, so pauses fall on both sides
        // of the length that ends a sentence after an abbreviation.
        if (random() % 5 == 0) script += " +" + std::to_string(random() % 12);
      }
      std::vector<Token> tokens = v.say(script);
      std::vector<int32_t> numbers;
      for (size_t k = 0; k < tokens.size(); ++k) numbers.push_back(1 + static_cast<int32_t>(random() % 2));
      // A word holds at least one token, so one slot per token is room enough; the resize then
      // trims the list to the count returned.
      std::vector<Word> words(tokens.size());
      words.resize(v.vocabulary()->words(v.vocabulary()->user, tokens.data(), tokens.size(), words.data()));
      for (const Word& word : words)
        spoken.push_back(v.text(std::vector<Token>(tokens.begin() + word.first,
                                                   tokens.begin() + word.first + word.count)));
      WindowTokens window;
      window.tokens = tokens.data();
      window.count = tokens.size();
      window.speakers = speakers ? numbers.data() : nullptr;
      window.speaker_count = speakers ? numbers.size() : 0;
      window.start = frame * 0.08;
      // Up to 119 tokens of up to 4 frames can fill 476 frames, or 38.08 s, before gaps, so some
      // words may run past this end. The next window may also start before it.
      window.end = window.start + 30.0;
      window.start_frame = frame;
      // Set on the final window of one round in four; in the other rounds finish has to flush what
      // is pending.
      window.last = w + 1 == windows && round % 4 == 0;
      std::string error;
      ASSERT_TRUE(intake.take_window(window, sentences, error)) << error;
      // Token frames count from the window's start, so this moves the next window 5 frames past
      // the last token and keeps start times from going backwards.
      frame += tokens.empty() ? 10 : tokens.back().frame + tokens.back().frames + 5;
    }
    std::string error;
    ASSERT_TRUE(intake.finish(sentences, error)) << error;
    EXPECT_EQ(intake.pending_words(), 0u);

    // Words split at a window's edge may join the next window's first token into one word, so
    // compare the concatenated texts rather than word counts.
    std::string said, written;
    for (const std::string& s : spoken) said += s;
    double last_start = 0;
    for (const Sentence& s : sentences) {
      EXPECT_FALSE(s.words.empty());
      EXPECT_GE(s.start, last_start);
      EXPECT_LE(s.start, s.end);
      last_start = s.start;
      for (const TimedWord& word : s.words) written += word.text;
    }
    EXPECT_EQ(written, said) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvor
