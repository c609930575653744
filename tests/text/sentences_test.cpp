#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_vocabulary.h"
#include "zelvor/text.h"

namespace zelvor {
namespace {

using testing::TestVocabulary;

struct Found {
  std::vector<std::string> sentences;
  std::vector<int32_t> forced;
  std::string pending;  // text of the tokens after the last span
};

Found find(TestVocabulary& v, const std::vector<Token>& tokens, const char* language, int final,
           const std::vector<int32_t>* speakers = nullptr) {
  std::vector<SentenceSpan> spans(tokens.size());
  int64_t n = find_sentences(v.vocabulary(), tokens.data(), tokens.size(),
                             speakers ? speakers->data() : nullptr, language, final, spans.data(),
                             spans.size());
  EXPECT_GE(n, 0);
  Found found;
  size_t next = 0;
  for (int64_t s = 0; s < n; ++s) {
    EXPECT_EQ(static_cast<size_t>(spans[s].first), next) << "spans cover a prefix in order";
    std::vector<Token> part(tokens.begin() + spans[s].first,
                            tokens.begin() + spans[s].first + spans[s].count);
    found.sentences.push_back(v.text(part));
    found.forced.push_back(spans[s].forced);
    next = spans[s].first + spans[s].count;
  }
  found.pending = v.text(std::vector<Token>(tokens.begin() + next, tokens.end()));
  return found;
}

using Texts = std::vector<std::string>;

TEST(FindSentences, EndingRules) {
  struct Case {
    const char* script;
    const char* language;
    Texts expected;
  };
  const Case cases[] = {
      {"_Dr . _Smith _arrived .", nullptr, {"Dr. Smith arrived."}},
      {"_He _left . _She _stayed .", nullptr, {"He left.", "She stayed."}},
      {"_the _U . S . _Army _came .", nullptr, {"the U.S. Army came."}},
      {"_U . S . _forces _came .", nullptr, {"U.S. forces came."}},
      {"_e . g . _This _one .", nullptr, {"e.g. This one."}},
      {"_J . _Smith _came .", nullptr, {"J. Smith came."}},
      {"_in _1990 . _The _end .", nullptr, {"in 1990.", "The end."}},
      {"_in _1990 . _The _end .", "en", {"in 1990.", "The end."}},
      {"_im _1990 . _Der _Fall .", "de", {"im 1990. Der Fall."}},
      {"_went _home . _mister _smith", "en", {"went home.", "mister smith"}},
      {"_went _home . _mister _smith", "fr", {"went home. mister smith"}},
      {"_went _home . _mister _smith", nullptr, {"went home. mister smith"}},
      {"_went _home . _mister, _smith", "en", {"went home. mister, smith"}},
      {"_went _home . _then _more", nullptr, {"went home. then more"}},
      {"_What ? _the _end", nullptr, {"What? the end"}},
      {"_What ? _3 _men", nullptr, {"What?", "3 men"}},
      {"_Really ! _Yes", nullptr, {"Really!", "Yes"}},
      {"_wait . . . _Now", nullptr, {"wait...", "Now"}},
      {"_said _\" stop . \" _Then _go", nullptr, {"said \"stop.\"", "Then go"}},
      {"_left . _\" the _end", nullptr, {"left. \"the end"}},
      {"_left . _\" The _end", nullptr, {"left.", "\"The end"}},
      {"_a , _B ; _C", nullptr, {"a, B; C"}},
      {"_Word", nullptr, {"Word"}},
      // An id outside the vocabulary never starts a word and renders as nothing.
      {"_He _left <?> . _She _stayed", nullptr, {"He left.", "She stayed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TestVocabulary v;
    Found f = find(v, v.say(c.script), c.language, 1);
    EXPECT_EQ(f.sentences, c.expected);
    EXPECT_EQ(f.pending, "");
  }
}

// An abbreviation ends the sentence after a long silence or a long full stop. The abbreviation's
// content ends at frame 2 ("_Dr#2"), its full stop takes frames 2 to 3 unless given.
TEST(FindSentences, PausesAfterAbbreviations) {
  struct Case {
    const char* script;
    size_t sentences;
  };
  const Case cases[] = {
      {"_Dr#2 .#1 +5 _Smith", 1},  // 6 frames from content end to the next word
      {"_Dr#2 .#1 +6 _Smith", 2},  // 7
      {"_J#2 .#1 +6 _Smith", 2},
      {"_U . S#2 .#1 +6 _Army", 2},
      {"_Dr#2 .#2 _Smith", 1},     // a full stop of 2 frames
      {"_Dr#2 .#3 _Smith", 2},     // 3
      {"_Dr#2 .#1 +6 _smith", 1},  // a lower-case word never follows an end
      {"_Dr#2 _.#1 +6 _Smith", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TestVocabulary v;
    EXPECT_EQ(find(v, v.say(c.script), nullptr, 1).sentences.size(), c.sentences);
  }
}

TEST(FindSentences, SpeakerChangeEndsSentence) {
  TestVocabulary v;
  std::vector<Token> tokens = v.say("_so _we _went , _and _Dr . _no");
  std::vector<int32_t> speakers = {1, 1, 1, 1, 2, 2, 2, 1};
  EXPECT_EQ(find(v, tokens, nullptr, 1, &speakers).sentences,
            (Texts{"so we went,", "and Dr.", "no"}));
  std::vector<int32_t> one = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(find(v, tokens, nullptr, 1, &one).sentences, (Texts{"so we went, and Dr. no"}));
}

TEST(FindSentences, UnfinishedSentenceStaysPending) {
  TestVocabulary v;
  std::vector<Token> tokens = v.say("_He _left . _She _stayed .");
  Found open = find(v, tokens, nullptr, 0);
  EXPECT_EQ(open.sentences, (Texts{"He left."}));
  EXPECT_EQ(open.pending, "She stayed.");
  EXPECT_EQ(find(v, tokens, nullptr, 1).sentences, (Texts{"He left.", "She stayed."}));
  EXPECT_EQ(find(v, {}, nullptr, 1).sentences, Texts{});
}

// Words w1, w2, ... of 20 frames each from frame 0; the sentence passes 375 frames at the first
// word ending beyond it, and the cut may follow a word ending 125 to 250 frames in.
std::string words(int from, int to) {
  std::string s;
  for (int k = from; k <= to; ++k) s += " _w" + std::to_string(k) + "#20";
  return s;
}

std::string joined(int from, int to) {
  std::string s;
  for (int k = from; k <= to; ++k) s += (k == from ? "w" : " w") + std::to_string(k);
  return s;
}

TEST(FindSentences, LongSentencesAreCut) {
  struct Case {
    const char* name;
    std::string script;
    Texts expected;
    std::vector<int32_t> forced = {1, 0};
  };
  const Case cases[] = {
      // Commas after w7 (frame 140), w12 (240) and w13 (260, too late): the cut follows w12.
      {"after the last clause end in the window",
       words(1, 7) + " ,#0" + words(8, 12) + " ,#0" + words(13, 13) + " ,#0" + words(14, 20),
       {joined(1, 7) + "," + joined(8, 12).insert(0, " ") + ",", "w13," + joined(14, 20).insert(0, " ")}},
      // Equal pauses of 3 before w8 and w10 inside the window, a wider one after w14 outside it.
      {"at the later of the widest pauses in the window",
       words(1, 7) + " +3" + words(8, 9) + " +3" + words(10, 14) + " +20" + words(15, 20),
       {joined(1, 9), joined(10, 20)}},
      // The sentence's second word is held first, and only a pause in the window at least as
      // wide replaces it; the rest, still too long at w20, is cut again after w13.
      {"at the second word when no pause in the window is as wide",
       words(1, 1) + " +5" + words(2, 7) + " +3" + words(8, 20),
       {"w1", joined(2, 13), joined(14, 20)}, {1, 1, 0}},
      // No word ends inside the window: the widest pause anywhere.
      {"at the widest pause anywhere", " _a#100 +5 _b#200 _c#100", {"a", "b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestVocabulary v;
    Found f = find(v, v.say(c.script), nullptr, 1);
    EXPECT_EQ(f.sentences, c.expected);
    EXPECT_EQ(f.forced, c.forced);
  }
}

TEST(FindSentences, StopsWhenRoomRunsOut) {
  TestVocabulary v;
  std::vector<Token> tokens = v.say("_Ab . _Ed . _Of .");
  std::vector<SentenceSpan> spans(2);
  ASSERT_EQ(find_sentences(v.vocabulary(), tokens.data(), tokens.size(), nullptr, nullptr, 1,
                           spans.data(), spans.size()),
            2);
  EXPECT_EQ(spans[1].first, 2);
  EXPECT_EQ(spans[1].count, 2);
}

}  // namespace
}  // namespace zelvor
