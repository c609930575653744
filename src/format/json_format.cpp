// The "zelvor/1" document: the transcript with its words, captions, speakers and windows.
#include <fmt/format.h>

#include <set>

#include "format/formats.h"
#include "format/json_text.h"

namespace zelvor {

namespace {

// Entries one per line under their key, or "[]" when there are none.
std::string json_list(const std::vector<std::string>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ",\n";
    out += entries[i];
  }
  // The closing bracket is indented for a key at the top level; entries bring their own
  // indentation.
  return out + "\n  ]";
}

std::string speaker_part(const Transcript& t, const Sentence& s) {
  // Starts with a comma so it can follow "end" directly, and an empty result leaves no gap. A
  // speaker number alone isn't enough: the transcript must also have speaker names.
  if (!t.speaker_names || !s.has_speaker) return "";
  return fmt::format(", \"speaker\": {}", s.speaker);
}

std::string speakers_block(const Transcript& t) {
  // The set gives each speaker once, in ascending order.
  std::set<int32_t> numbers;
  for (const auto& s : t.sentences)
    if (s.has_speaker) numbers.insert(s.speaker);
  // With names but no numbered sentence, "speakers" is still written, as an empty list. With
  // numbers but no names, only the diarizer can appear.
  if (!t.speaker_names && numbers.empty()) return "";
  std::string out;
  if (t.diarizer) out += fmt::format(",\n  \"diarizer\": {}", json_string(*t.diarizer));
  if (t.speaker_names) {
    std::vector<std::string> entries;
    for (int32_t n : numbers)
      entries.push_back(fmt::format("    {{\"id\": {}, \"name\": {}}}", n, json_string(speaker_name(t, n))));
    out += fmt::format(",\n  \"speakers\": {}", json_list(entries));
  }
  return out;
}

std::string sentence_entry(const Transcript& t, const Sentence& s) {
  std::string words;
  for (size_t i = 0; i < s.words.size(); ++i) {
    const TimedWord& w = s.words[i];
    if (i) words += ",\n";
    words += fmt::format("      {{\"word\": {}, \"start\": {}, \"end\": {}}}", json_string(w.text),
                         json_seconds(w.start), json_seconds(w.end));
  }
  // Doubled braces are how fmt writes a literal brace.
  return fmt::format("    {{\"start\": {}, \"end\": {}{}, \"text\": {}, \"words\": [\n{}\n    ]}}",
                     json_seconds(s.start), json_seconds(s.end), speaker_part(t, s), json_string(s.text), words);
}

std::string caption_entry(const Transcript& t, const Caption& c, const Sentence* sentence) {
  std::string lines;
  size_t from = 0;
  // Cuts the text at its line break: "Hi there\nBob" becomes "Hi there", "Bob". from is 0 only for
  // the first line, which is how the comma is left out there. Text without a break gives one line.
  for (;;) {
    size_t at = c.text.find('\n', from);
    if (from) lines += ", ";
    lines += json_string(std::string_view(c.text).substr(from, at == std::string::npos ? at : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  // The speaker comes from the sentence, not from the caption, whose speaker fields are filled
  // only when labels are shown. A lone speaker therefore still appears here.
  return fmt::format("    {{\"start\": {}, \"end\": {}{}, \"lines\": [{}]}}", json_seconds_from_ms(c.start),
                     json_seconds_from_ms(c.end), sentence ? speaker_part(t, *sentence) : "", lines);
}

std::string chunks_block(const Transcript& t) {
  if (t.chunks.empty()) return "";
  std::vector<std::string> entries;
  // Running index of each chunk's first word: chunks of 10 and 7 words start at 0 and 10.
  uint64_t first_word = 0;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const ChunkInfo& c = t.chunks[i];
    // Taken from the full times before truncation, so it can differ by a millisecond from the
    // difference of the printed ones. The last chunk has no successor and gets null.
    std::string gap = i + 1 < t.chunks.size() ? json_seconds(t.chunks[i + 1].start - c.end) : "null";
    std::string retried = c.retried != 0 ? fmt::format(", \"retried\": {}", c.retried) : "";
    entries.push_back(fmt::format("    {{\"start\": {}, \"end\": {}, \"gap\": {}, \"first_word\": {}, \"words\": {}{}}}",
                                  json_seconds(c.start), json_seconds(c.end), gap, first_word, c.words, retried));
    first_word += c.words;
  }
  return fmt::format(",\n  \"chunks\": {}", json_list(entries));
}

}  // namespace

std::string render_json(const Transcript& t, const std::vector<Caption>& captions) {
  std::vector<std::string> segments;
  // One entry per word, so a caption's first_word finds its sentence directly. Sentences of 3 and
  // 2 words fill entries 0-2 and 3-4, and a caption starting at word 3 belongs to the second. The
  // pointers lead into the transcript, which must not change meanwhile.
  std::vector<const Sentence*> sentence_of_word;
  for (const auto& s : t.sentences) {
    segments.push_back(sentence_entry(t, s));
    sentence_of_word.insert(sentence_of_word.end(), s.words.size(), &s);
  }
  std::vector<std::string> caption_entries;
  for (const auto& c : captions) {
    // An index past the words gives no sentence, and the caption is written without a speaker.
    const Sentence* sentence = c.first_word < sentence_of_word.size() ? sentence_of_word[c.first_word] : nullptr;
    caption_entries.push_back(caption_entry(t, c, sentence));
  }
  auto language = transcript_language(t);
  // The speakers and chunks blocks bring their own leading comma and key, so their placeholders
  // sit right after the value before them and vanish when empty.
  return fmt::format(
      "{{\n"
      "  \"format\": \"zelvor/1\",\n"
      "  \"file\": {},\n"
      "  \"duration\": {},\n"
      "  \"model\": {},\n"
      "  \"language\": {}{},\n"
      "  \"segments\": {},\n"
      "  \"captions\": {}{}\n"
      "}}\n",
      json_string(t.file), json_seconds(t.duration), t.model.empty() ? "null" : json_string(t.model),
      language ? json_string(*language) : "null", speakers_block(t), json_list(segments), json_list(caption_entries),
      chunks_block(t));
}

}  // namespace zelvor
