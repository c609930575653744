/*
 * Checks how timed words are grouped into captions of one or two lines, how long each caption
 * stays up, and which flags it gets. Most tests build words with spoken or by hand and pass them
 * through breaks, which calls break_captions and turns the index ranges it fills in back into
 * readable text. The last three tests take the helpers from the caption rules on their own: how
 * good a word is to break after, how long a text looks, and how a word is reduced before it is
 * looked up in a list.
 */
#include "format/line_breaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/caption_rules.h"

namespace zelvor {
namespace {

// Owns its text, because CaptionWord is given only a pointer to it; the words must outlive the
// call to break_captions. Times are in milliseconds.
struct W {
  std::string text;
  int64_t start, end;
};

struct Result {
  std::vector<CaptionLayout> captions;
  std::vector<std::string> texts;  // words joined, "|" before the second line
};

// Runs break_captions and rebuilds each caption's text. An empty speakers list is passed as null,
// meaning no speakers; otherwise it needs one entry per word.
Result breaks(const std::vector<W>& words, const char* language = nullptr, int64_t duration = 600000,
              const std::vector<uint32_t>& speakers = {}) {
  std::vector<CaptionWord> in;
  for (const auto& w : words) in.push_back({w.text.c_str(), w.start, w.end});
  Result r;
  // Room for one caption per word, which is enough as each caption holds at least one word.
  r.captions.resize(words.size());
  int64_t n = break_captions(in.data(), in.size(), speakers.empty() ? nullptr : speakers.data(), language,
                             duration, r.captions.data(), r.captions.size());
  EXPECT_GE(n, 0);
  // A negative result is an error code. It is raised to 0 here, as it would otherwise turn into a
  // huge size; the expectation above has already failed the test.
  r.captions.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  for (const auto& c : r.captions) {
    std::string t;
    for (uint64_t i = c.first_word; i < c.first_word + c.word_count; ++i) {
      // Here second_line is the index, among all words, of the word that starts the second line,
      // and 0 means there is none. Word 0 can never start a second line, so the two meanings do
      // not clash.
      if (i != c.first_word) t += i == c.second_line ? "|" : " ";
      t += words[i].text;
    }
    r.texts.push_back(t);
  }
  return r;
}

// Words spoken one after another, each `ms` long, from `at`.
std::vector<W> spoken(const std::vector<std::string>& texts, int64_t at = 0, int64_t ms = 300) {
  std::vector<W> out;
  for (const auto& t : texts) {
    out.push_back({t, at, at + ms});
    at += ms;
  }
  return out;
}

// Splits at single spaces. Two spaces in a row would give an empty word, while one at the end adds
// nothing.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The first text is six words of 5, one of 6 and six spaces: 30 + 6 + 6 = 42. One letter more
// forces a second line. The length still counts the space where the line breaks, 17 + 1 + 25 = 43.
// The split is 17 over 25 and not the more even 23 over 19, so the longer line is below.
TEST(LineBreaker, OneLineUpTo42CharactersThenTwo) {
  auto at42 = breaks(spoken(split_words("abcde abcde abcde abcde abcde abcde abcdef")));
  ASSERT_EQ(at42.captions.size(), 1u);
  EXPECT_EQ(at42.captions[0].length, 42u);
  EXPECT_EQ(at42.captions[0].second_line, 0u);

  auto at43 = breaks(spoken(split_words("abcde abcde abcde abcde abcde abcdef abcdef")));
  ASSERT_EQ(at43.captions.size(), 1u);
  EXPECT_EQ(at43.captions[0].length, 43u);
  EXPECT_NE(at43.captions[0].second_line, 0u);
  EXPECT_EQ(at43.texts[0], "abcde abcde abcde|abcde abcde abcdef abcdef");
}

TEST(LineBreaker, NoWordsNoCaptions) {
  EXPECT_EQ(break_captions(nullptr, 0, nullptr, nullptr, 1000, nullptr, 0), 0);
  CaptionWord word{"x", 0, 1};
  // Only one word stands behind a claimed count of 2 to the power of 30, so the -1 must come
  // before the array is read past its end.
  EXPECT_EQ(break_captions(&word, size_t{1073741824}, nullptr, nullptr, 0, nullptr, 0), -1);
}

TEST(LineBreaker, OverlappingWordsStayTogether) {
  // Every third word starts before the one before it has ended.
  std::vector<W> words;
  int64_t t = 0;
  for (int i = 0; i < 60; ++i) {
    // Words 2, 5, 8 and so on start 100 ms before the word ahead of them ends, so a break in front
    // of one would make two captions overlap in time.
    int64_t start = i % 3 == 2 ? t - 100 : t;
    words.push_back({"word" + std::to_string(i), start, t + 300});
    t += 300;
  }
  auto r = breaks(words);
  ASSERT_GT(r.captions.size(), 3u);
  for (const auto& c : r.captions) {
    EXPECT_NE(c.first_word % 3, 2u) << "caption starts at an overlapping word " << c.first_word;
    if (c.second_line) EXPECT_NE(c.second_line % 3, 2u) << "line starts at an overlapping word";
  }
}

TEST(LineBreaker, PauseOfASecondEndsACaption) {
  // A captions value of 0 means that the number is not checked. Only a gap of a full 1000 ms
  // counts as a pause, and the ellipsis is added only where the sentence was still open.
  struct Case {
    const char* last_before_pause;
    int64_t gap;
    size_t captions;
    bool ellipsis;
  } cases[] = {
      {"there", 1000, 2, true},   // mid-sentence: "…"
      {"there.", 1000, 2, false},  // a sentence end needs none
      {"there", 999, 0, false},    // not a pause yet: no "…", wherever the caption ends
  };
  for (const auto& c : cases) {
    auto words = spoken({"hello", c.last_before_pause});
    // The first two words take 300 ms each and end at 600, so this start leaves exactly c.gap of
    // silence.
    auto more = spoken({"general", "kenobi."}, 600 + c.gap);
    words.insert(words.end(), more.begin(), more.end());
    auto r = breaks(words, "en");
    if (c.captions) ASSERT_EQ(r.captions.size(), c.captions) << c.last_before_pause << " " << c.gap;
    ASSERT_FALSE(r.captions.empty());
    bool flagged = r.captions[0].flags & caption_ellipsis;
    EXPECT_EQ(flagged, c.ellipsis);
    // The ellipsis counts as one character: 11 + 1.
    if (c.ellipsis) EXPECT_EQ(r.captions[0].length, 12u);  // "hello there…"
  }
}

// The last check shows that the speakers alone cause the split: without them the same four words
// fit in one caption.
TEST(LineBreaker, SpeakerChangeEndsACaption) {
  auto words = spoken({"yes", "no", "maybe", "so"});
  auto r = breaks(words, nullptr, 600000, {1, 1, 2, 2});
  ASSERT_EQ(r.captions.size(), 2u);
  EXPECT_EQ(r.texts[0], "yes no");
  EXPECT_EQ(r.texts[1], "maybe so");
  EXPECT_EQ(breaks(words).captions.size(), 1u);
}

// A word is never cut, so one beyond 42 characters stays on a single line and is flagged instead.
TEST(LineBreaker, FiftyCharacterWordIsOneOverLongLine) {
  auto r = breaks({{std::string(50, 'x'), 0, 800}});
  ASSERT_EQ(r.captions.size(), 1u);
  EXPECT_EQ(r.captions[0].second_line, 0u);
  EXPECT_EQ(r.captions[0].length, 50u);
  EXPECT_TRUE(r.captions[0].flags & caption_over_long);
}

// Each case lets a different limit decide when the first caption ends. "hello" ends at 900 and
// would stay until 1100; a next caption at 1150 leaves 50 ms, which is closed, but one at 1400
// leaves 300 ms, which stays. In the case with 100 ms words, the reading time of 2177 lies more
// than a second after the last word's end at 400, so it is dropped altogether and the one-second
// minimum gives 1000, not 1400.
TEST(LineBreaker, Timing) {
  struct Case {
    const char* what;
    std::vector<W> words;
    std::vector<uint32_t> speakers;
    int64_t duration;
    int64_t first_end;
  } cases[] = {
      {"at least a second", {{"hi", 0, 300}}, {}, 600000, 1000},
      {"200 ms after the last word", {{"hello", 0, 1500}}, {}, 600000, 1700},
      // 37 characters need 2177 ms at 17 a second, more than 200 ms after the last word.
      {"17 characters a second", spoken({"abcdefghi", "abcdefghi", "abcdefghi", "abcdefg"}, 0, 450), {},
       600000, 2177},
      {"reading time only within a second of the words",
       spoken({"abcdefghi", "abcdefghi", "abcdefghi", "abcdefg"}, 0, 100), {}, 600000, 1000},
      {"never past the next caption", {{"hi", 0, 300}, {"yo", 700, 900}}, {1, 2}, 600000, 700},
      {"never past seven seconds", {{"long", 0, 6900}}, {}, 600000, 7000},
      {"never past the file's end", {{"hi", 0, 300}}, {}, 600, 600},
      {"a gap under 250 ms is closed", {{"hello", 0, 900}, {"yo", 1150, 1300}}, {1, 2}, 600000, 1150},
      {"a gap of 250 ms or more stays", {{"hello", 0, 900}, {"yo", 1400, 1600}}, {1, 2}, 600000, 1100},
  };
  for (const auto& c : cases) {
    auto r = breaks(c.words, nullptr, c.duration, c.speakers);
    ASSERT_FALSE(r.captions.empty()) << c.what;
    // Only the end is ever adjusted; a caption appears exactly when its first word starts.
    EXPECT_EQ(r.captions[0].start, c.words[0].start) << c.what;
    EXPECT_EQ(r.captions[0].end, c.first_end) << c.what;
  }
}

// The two flags are independent. "hi" is cut to 600 ms, short of the usual second, yet two
// characters are easily read in that time; 26 characters in the same 600 ms are far above 17 a
// second.
TEST(LineBreaker, FlagsBriefAndFast) {
  auto r = breaks({{"hi", 0, 300}, {"abcdefghijklmnopqrstuvwxyz", 600, 700}}, nullptr, 600000, {1, 2});
  ASSERT_EQ(r.captions.size(), 2u);
  EXPECT_TRUE(r.captions[0].flags & caption_brief);  // cut at 600 by the next speaker
  EXPECT_FALSE(r.captions[0].flags & caption_fast);
  auto fast = breaks({{"abcdefghijklmnopqrstuvwxyz", 0, 300}, {"x", 600, 700}}, nullptr, 600000, {1, 2});
  EXPECT_TRUE(fast.captions[0].flags & caption_fast);  // 26 characters in 600 ms
}

TEST(LineBreaker, EnglishRules) {
  // Each sentence as captions ("/" between them, "|" between lines), in English and without a
  // language; the two differ exactly where an English rule decides.
  struct Case {
    // The cases cover, in order: not ending a line on "the", breaking before "and", breaking
    // before "to", keeping "have to" whole, and not taking "Dr." for a sentence end. The fourth
    // comes out the same both ways. In the last, "Mr." stays inside its caption even without
    // English rules, so a full stop does not by itself force a new caption.
    const char* words;
    const char* english;
    const char* other;
  } cases[] = {
      {"so we walked for hours along the quiet river with my brother in sun",
       "so we walked for hours along the quiet|river with my brother in sun",
       "so we walked for hours along the|quiet river with my brother in sun"},
      {"we walked for hours along the river bank and the old stone mill by the water",
       "we walked for hours along the river bank|and the old stone mill by the water",
       "we walked for hours along the river|bank and the old stone mill by the water"},
      {"so all of them said that they really like to visit the old mill by the sea now",
       "so all of them said that they really like|to visit the old mill by the sea now",
       "so all of them said that they really|like to visit the old mill by the sea now"},
      {"so all of them said that they really have to visit the old mill by the sea now",
       "so all of them said that they really|have to visit the old mill by the sea now",
       "so all of them said that they really|have to visit the old mill by the sea now"},
      {"I met Mr. Smith. He said hello to Dr. Jones at the shop",
       "I met Mr. Smith./He said hello to Dr. Jones at the shop",
       "I met Mr. Smith./He said hello to Dr./Jones at the shop"},
  };
  auto joined = [](const Result& r) {
    std::string out;
    for (const auto& t : r.texts) out += (out.empty() ? "" : "/") + t;
    return out;
  };
  for (const auto& c : cases) {
    auto words = spoken(split_words(c.words));
    // French stands for any language without rules of its own here; the words and their timing are
    // the same in both calls.
    EXPECT_EQ(joined(breaks(words, "en")), c.english);
    EXPECT_EQ(joined(breaks(words, "fr")), c.other);
  }
}

// The cost tells how bad a break after the word is: 0 after a sentence end, 10 after an ellipsis
// or dash, 20 after a comma, 25 before a word such as "and", and 60 where nothing favours a break.
// Abbreviations, initials and joining words count only in English, so "Mr." without it is a
// sentence end. "went to" may be split before "to" at 25, but "going to" and "have to" cost the
// full 60.
TEST(WordEnding, Table) {
  struct Case {
    const char* prev;
    const char* next;
    bool english;
    bool has_ending;
    EndingStrength strength;
    int32_t cost;
  } cases[] = {
      {"Mr.", "Smith", true, false, EndingStrength::none, 60},
      {"Smith.", "He", true, true, EndingStrength::strong, 0},
      {"Mr.", "Smith", false, true, EndingStrength::strong, 0},
      {"J.", "Smith", true, false, EndingStrength::none, 60},
      {"e.g.", "this", true, false, EndingStrength::none, 60},
      {"Internationally.", "So", true, true, EndingStrength::strong, 0},
      {"really?\u201D", "no", true, true, EndingStrength::strong, 0},
      {"wait...", "what", true, true, EndingStrength::medium, 10},
      {"so\u2014", "what", false, true, EndingStrength::medium, 10},
      {"well,", "then", true, true, EndingStrength::none, 20},
      {"cats", "and", true, false, EndingStrength::none, 25},
      {"cats", "and", false, false, EndingStrength::none, 60},
      {"going", "to", true, false, EndingStrength::none, 60},
      {"have", "to", true, false, EndingStrength::none, 60},
      {"went", "to", true, false, EndingStrength::none, 25},
      {"\"", "x", true, false, EndingStrength::none, 60},
  };
  for (const auto& c : cases) {
    // The word goes in twice: as written, for its punctuation, and normalized, for the lists. The
    // caller does the normalizing for the next word too.
    WordEnding e = word_ending(c.prev, normalize_for_lists(c.prev), normalize_for_lists(c.next), c.english);
    EXPECT_EQ(e.has_ending, c.has_ending) << c.prev << " " << c.next;
    EXPECT_EQ(e.strength, c.strength) << c.prev << " " << c.next;
    EXPECT_EQ(e.cost, c.cost) << c.prev << " " << c.next;
  }
}

// Length means what a reader sees, not bytes or code points. An accent written as its own code
// point adds nothing to its letter, five code points joined into a family count as one, and flags
// count by pairs of indicators, so three indicators make 2.
TEST(CaptionLength, CountsWhatTakesRoom) {
  struct Case {
    const char* word;
    uint32_t length;
  } cases[] = {
      {"abc", 3},
      {"", 0},
      {"e\u0301te\u0301", 3},                          // combining acute
      {"\u0301a", 2},                                  // the first code point always counts
      {"\U0001F44D\U0001F3FD", 1},                     // skin tone
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // joined family
      {"a\u200D\U0001F600", 1},                        // emoji after a joiner
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},  // two flags
      {"\U0001F1EB\U0001F1F7\U0001F1E9", 2},           // a flag and a lone indicator
      {"\u2764\uFE0F", 1},                             // variation selector
      {"\xff\xfe", 2},                                 // ill-formed bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(caption_length(c.word), c.length) << c.word;
}

// Marks are stripped only at the outside, so the apostrophe in "don't" stays, and letters are
// lowered. From 40 characters on the result is empty, where 39 are still kept.
TEST(NormalizeForLists, StripsOuterMarks) {
  EXPECT_EQ(normalize_for_lists("\u201C(The!)\u201D"), "the");
  EXPECT_EQ(normalize_for_lists("...and,"), "and");
  EXPECT_EQ(normalize_for_lists("don't"), "don't");
  EXPECT_EQ(normalize_for_lists(std::string(40, 'a')), "");
  EXPECT_EQ(normalize_for_lists(std::string(39, 'a')), std::string(39, 'a'));
}

}  // namespace
}  // namespace zelvor
