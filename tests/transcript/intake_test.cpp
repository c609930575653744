/*
 * Drives SentenceIntake window by window and checks the sentences, word times, language and
 * speakers that come out. Feed turns a script into tokens, wraps them in a WindowTokens and passes
 * them to take_window, which appends finished sentences to one list kept across windows. Words of
 * an unfinished sentence wait in the intake until a later window completes them, or until the last
 * window or finish flushes them.
 */
#include "transcribe/transcript_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_vocabulary.h"

namespace zelvor {
namespace {

using testing::TestVocabulary;
// Seconds per frame; the expected times below are frame counts multiplied by this.
constexpr double kFrame = 0.08;

// The vocabulary must be declared before the intake: members are built in declaration order, and
// the intake's constructor is given a pointer obtained from it.
struct Feed {
  TestVocabulary vocabulary;
  SentenceIntake intake;
  std::vector<Sentence> sentences;
  // Keeps the tokens of every window alive as long as the Feed. When the outer list grows, the
  // inner vectors are moved but their elements stay in place, so pointers from data() remain
  // valid.
  std::vector<std::vector<Token>> kept;

  explicit Feed(std::string_view model = "other", bool speakers = false)
      : intake(vocabulary.vocabulary(), kFrame, model, speakers) {}

  // A window starting at `frame` (t0 = frame x 0.08 s) with tokens from `script`.
  size_t window(std::string_view script, int32_t frame, double end, bool last,
                std::vector<int32_t> speakers = {}) {
    kept.push_back(vocabulary.say(script));
    WindowTokens w;
    w.tokens = kept.back().data();
    w.count = kept.back().size();
    // An empty list stands for no speakers and is passed as a null pointer with count 0.
    w.speakers = speakers.empty() ? nullptr : speakers.data();
    w.speaker_count = speakers.size();
    w.start = frame * kFrame;
    w.end = end;
    w.start_frame = frame;
    w.last = last;
    // take_window appends, so the growth of the list is the number of sentences this window
    // completed.
    size_t before = sentences.size();
    std::string error;
    EXPECT_TRUE(intake.take_window(w, sentences, error)) << error;
    return sentences.size() - before;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Sentence& s : sentences) out.push_back(s.text);
    return out;
  }
};

TEST(SentenceIntake, WordEndTimes) {
  Feed feed;
  // a: frames 0-2, b: 5-9 (its end meets c's start), c: 9-19 but the window ends at frame 15,
  // d starts after the window's end and keeps at least its own start.
  const double t0 = 100 * kFrame, end = t0 + kFrame * 15;
  feed.window("_a#2 +3 _b#2 x#2 _c#10 _d#1", 100, end, true);
  ASSERT_EQ(feed.sentences.size(), 1u);
  const std::vector<TimedWord>& w = feed.sentences[0].words;
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].text, "bx");
  EXPECT_DOUBLE_EQ(w[0].start, t0);
  EXPECT_DOUBLE_EQ(w[0].end, t0 + kFrame * 2);
  EXPECT_DOUBLE_EQ(w[1].start, t0 + kFrame * 5);
  EXPECT_DOUBLE_EQ(w[1].end, t0 + kFrame * 9);
  EXPECT_DOUBLE_EQ(w[2].end, end);
  // d takes frame 19 and would end at 20. The window's end would pull that back to 15, before its
  // own start, so it ends where it starts.
  EXPECT_DOUBLE_EQ(w[3].start, t0 + kFrame * 19);
  EXPECT_DOUBLE_EQ(w[3].end, t0 + kFrame * 19);
  EXPECT_DOUBLE_EQ(feed.sentences[0].start, t0);
  EXPECT_DOUBLE_EQ(feed.sentences[0].end, w[3].end);
}

TEST(SentenceIntake, SentencesSpanWindows) {
  Feed feed;
  // Tokens without a # length take two frames, so the first three fill frames 0 to 5 and She
  // starts at 6. Its 30 frames would run to frame 36, or 2.88 s, which is why the window's end at
  // 2.0 s cuts it.
  EXPECT_EQ(feed.window("_He _left . _She#30", 0, 2.0, false), 1u);
  EXPECT_EQ(feed.intake.pending_words(), 1u);
  // The second window starts at frame 50 (4 s); its tokens' frames count from there.
  EXPECT_EQ(feed.window("_stayed . _Then", 50, 6.0, false), 1u);
  EXPECT_EQ(feed.texts(), (std::vector<std::string>{"He left.", "She stayed."}));
  const Sentence& two = feed.sentences[1];
  ASSERT_EQ(two.words.size(), 2u);
  EXPECT_DOUBLE_EQ(two.words[0].start, kFrame * 6);  // from the first window's origin
  EXPECT_DOUBLE_EQ(two.words[0].end, 2.0);           // cut at the first window's end
  EXPECT_DOUBLE_EQ(two.words[1].start, 4.0);
  EXPECT_DOUBLE_EQ(two.start, kFrame * 6);
  EXPECT_FALSE(two.has_speaker);
  EXPECT_EQ(feed.intake.pending_words(), 1u);

  std::string error;
  EXPECT_TRUE(feed.intake.finish(feed.sentences, error));
  EXPECT_EQ(feed.sentences.back().text, "Then");
  EXPECT_EQ(feed.intake.pending_words(), 0u);
  EXPECT_TRUE(feed.intake.finish(feed.sentences, error));
  EXPECT_EQ(feed.sentences.size(), 3u) << "nothing pending, no sentence";
}

TEST(SentenceIntake, LastWindowFlushes) {
  Feed feed;
  feed.window("_He _left . _She _stayed", 0, 3.0, false);
  // He left. came out of the first window, so the count of 1 is only the sentence that joins words
  // from both windows.
  EXPECT_EQ(feed.window("_home .", 40, 5.0, true), 1u);
  EXPECT_EQ(feed.texts(), (std::vector<std::string>{"He left.", "She stayed home."}));
  EXPECT_EQ(feed.intake.pending_words(), 0u);
}

TEST(SentenceIntake, EnglishModelKnowsItsLanguage) {
  Feed english(kEnglishModelName);
  english.window("_went _home . _mister _smith", 0, 2.0, true);
  // Four words are too few to tell a language from, so here it comes from the model's name. With
  // en known, the lower-case mister starts a new sentence.
  EXPECT_STREQ(english.intake.language(), "en");
  EXPECT_EQ(english.sentences.size(), 2u);

  Feed other("parakeet-tdt-0.6b-v3");
  other.window("_went _home . _mister _smith", 0, 2.0, true);
  EXPECT_EQ(other.intake.language(), nullptr);
  EXPECT_EQ(other.sentences.size(), 1u);
}

TEST(SentenceIntake, LanguageFromCollectedWords) {
  Feed feed;
  // Seven words: too few to tell.
  feed.window("_Der _Hund _war _heute _nicht _mit _uns", 0, 3.0, false);
  EXPECT_EQ(feed.intake.language(), nullptr);
  // Ten words across two windows, then German numbers keep the sentence going.
  feed.window("_in _der _Stadt _im _1990 . _Der _Fall", 40, 7.0, true);
  EXPECT_STREQ(feed.intake.language(), "de");
  // The language has to be settled before this window's sentences are cut. With none known, 1990.
  // followed by Der would end a sentence; with de it does not.
  ASSERT_EQ(feed.sentences.size(), 1u);
  EXPECT_EQ(feed.sentences[0].text,
            "Der Hund war heute nicht mit uns in der Stadt im 1990. Der Fall");
}

TEST(SentenceIntake, Speakers) {
  Feed feed("other", true);
  // Speakers are given per token, so the comma has its own number and six words need seven
  // entries. The change from 2 to 1 ends the first sentence although no full stop stands there.
  feed.window("_so _we _went , _and _then _okay", 0, 3.0, true, {2, 2, 2, 2, 1, 1, 1});
  ASSERT_EQ(feed.sentences.size(), 2u);
  EXPECT_TRUE(feed.sentences[0].has_speaker);
  EXPECT_EQ(feed.sentences[0].speaker, 2);
  EXPECT_EQ(feed.sentences[1].speaker, 1);
  EXPECT_EQ(feed.sentences[1].text, "and then okay");

  EXPECT_TRUE(starts_speaker_turn(feed.sentences, 0));
  EXPECT_TRUE(starts_speaker_turn(feed.sentences, 1));
  EXPECT_EQ(speaker_label(2), "Speaker 2");
}

TEST(SentenceIntake, SpeakerCountMustMatch) {
  TestVocabulary v;
  SentenceIntake intake(v.vocabulary(), kFrame, "m", true);
  std::vector<Token> tokens = v.say("_a _b");
  std::vector<int32_t> speakers = {1};
  // One speaker number for two tokens, which must be refused with a message. The values follow the
  // member order of WindowTokens, so reordering its fields would change what they set.
  WindowTokens w{tokens.data(), tokens.size(), speakers.data(), speakers.size(), 0, 1, 0, true};
  std::vector<Sentence> out;
  std::string error;
  EXPECT_FALSE(intake.take_window(w, out, error));
  EXPECT_FALSE(error.empty());
}

TEST(SpeakerTurns, Table) {
  auto sentence = [](bool has, int32_t speaker) {
    Sentence s;
    s.has_speaker = has;
    s.speaker = speaker;
    return s;
  };
  std::vector<Sentence> s = {sentence(true, 1), sentence(true, 1), sentence(false, 0),
                             sentence(true, 1), sentence(true, 2), sentence(true, 2)};
  // Each sentence is compared with the one just before it. The third has no speaker and starts no
  // turn, yet the fourth does, although speaker 1 was also the last one named.
  std::vector<bool> expected = {true, false, false, true, true, false};
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(starts_speaker_turn(s, i), expected[i]) << i;
}

}  // namespace
}  // namespace zelvor
