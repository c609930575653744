/*
 * Flattens the transcript's sentences into one list of timed words, lets break_captions group
 * them, and joins each group back into caption text. The lists words, speakers and has_speaker
 * grow in step, one entry per word, so a layout's first_word indexes all three. Speaker labels are
 * put into the word text before the grouping, so the breaker sees them as part of the line.
 */
#include "format/captions.h"

#include <cmath>
#include <deque>
#include <new>
#include <set>

#include "format/line_breaker.h"
#include "format/time_text.h"
#include "zelvor/text.h"

namespace zelvor {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// Whether captions name their speakers: only with speakers on, and then when asked to even for
// one speaker, or when there are several.
bool labels_wanted(const Transcript& t) {
  if (!t.speaker_names) return false;
  if (t.label_one_speaker) return true;
  // A set counts distinct speakers, so one speaker with many sentences still counts once;
  // sentences without a speaker add nothing.
  std::set<int32_t> seen;
  for (const auto& s : t.sentences)
    if (s.has_speaker) seen.insert(s.speaker);
  return seen.size() >= 2;
}

}  // namespace

int64_t milliseconds(double seconds) {
  double ms = whole_units(seconds, 1000);
  if (!std::isfinite(ms) || ms <= 0) return 0;
  // INT64_MAX is about 9.22e18, and casting a larger double to int64_t is undefined, so huge times
  // are capped before the cast.
  if (ms >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(ms);
}

std::string speaker_name(const Transcript& t, int64_t speaker) {
  // Speakers count from 1: speaker 1 reads names[0]. Zero, negative numbers and those past the end
  // of the list get the numbered name.
  if (t.speaker_names && speaker >= 1 && static_cast<uint64_t>(speaker) <= t.speaker_names->size()) {
    const std::string& name = (*t.speaker_names)[static_cast<size_t>(speaker - 1)];
    if (!blank(name)) return name;
  }
  return "Speaker " + std::to_string(speaker);
}

std::optional<std::string> transcript_language(const Transcript& t) {
  if (t.model == "parakeet-tdt-0.6b-v2") return "en";
  std::vector<const char*> words;
  for (const auto& s : t.sentences)
    for (const auto& w : s.words) words.push_back(w.text.c_str());
  const char* code = identify_language(words.data(), words.size());
  if (!code) return std::nullopt;
  return std::string(code);
}

CaptionList build_captions(const Transcript& t) {
  CaptionList result;
  try {
    const bool labels = labels_wanted(t);
    std::deque<std::string> labelled;  // stays put while it grows: words point into it
    std::vector<CaptionWord> words;
    std::vector<uint32_t> speakers;
    std::vector<uint8_t> has_speaker;
    for (const auto& s : t.sentences) {
      for (const auto& w : s.words) {
        const bool with = labels && s.has_speaker;
        const uint32_t speaker = with ? static_cast<uint32_t>(s.speaker) : 0;
        // Compared with the previous word, not the previous sentence, so a label appears only
        // where the speaker changes. A word without a speaker records 0, so speaker 2 is labelled
        // again after an unattributed sentence.
        const bool turn = with && (speakers.empty() || speakers.back() != speaker);
        const char* text = w.text.c_str();
        if (turn) text = labelled.emplace_back(speaker_name(t, s.speaker) + ": " + w.text).c_str();
        words.push_back({text, milliseconds(w.start), milliseconds(w.end)});
        speakers.push_back(speaker);
        has_speaker.push_back(with);
      }
    }
    if (words.empty()) return result;

    const std::optional<std::string> language = transcript_language(t);
    std::vector<CaptionLayout> layouts(words.size());
    int64_t n = break_captions(words.data(), words.size(), labels ? speakers.data() : nullptr,
                               language ? language->c_str() : nullptr, milliseconds(t.duration),
                               layouts.data(), layouts.size());
    if (n < 0) {
      result.error = "Not enough memory";
      return result;
    }
    result.captions.reserve(static_cast<size_t>(n));
    for (int64_t c = 0; c < n; ++c) {
      const CaptionLayout& l = layouts[static_cast<size_t>(c)];
      Caption caption;
      for (uint64_t i = l.first_word; i < l.first_word + l.word_count; ++i) {
        // With first_word 4, word_count 5 and second_line 7, a line feed goes before word 7 and
        // spaces before words 5, 6 and 8. A second_line of 0 never matches, since i is at least 1
        // here.
        if (i != l.first_word) caption.text += i == l.second_line ? '\n' : ' ';
        caption.text += words[i].text;
      }
      if (l.flags & caption_ellipsis) caption.text += "\u2026";
      caption.has_speaker = has_speaker[l.first_word];
      caption.speaker = speakers[l.first_word];
      caption.start = l.start;
      caption.end = l.end;
      caption.first_word = l.first_word;
      result.captions.push_back(std::move(caption));
    }
  } catch (const std::bad_alloc&) {
    // Drops the captions finished so far, so an error never comes with a partial list.
    result.captions.clear();
    result.error = "Not enough memory";
  }
  return result;
}

}  // namespace zelvor
