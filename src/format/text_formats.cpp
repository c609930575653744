// txt and md: sentences, with their turns and, on request, their start times.
#include <fmt/format.h>

#include "format/formats.h"
#include "format/time_text.h"

namespace zelvor {

std::string render_txt(const Transcript& t, bool times) {
  if (t.sentences.empty()) return "\n";
  std::string out;
  for (size_t i = 0; i < t.sentences.size(); ++i) {
    const Sentence& s = t.sentences[i];
    const bool turn = starts_speaker_turn(t.sentences, i);
    if (i > 0 && turn) out += '\n';
    if (times) out += clock_time(s.start) + "  ";
    if (turn) out += speaker_label(s.speaker) + ": ";
    out += s.text;
    out += '\n';
  }
  return out;
}

std::string markdown_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '*' || c == '<' || c == '>' || c == '[' || c == ']' || c == '\\' || c == '_' || c == '`') out += '\\';
    out += c;
  }
  // What would open a heading or a list at the start of a paragraph.
  size_t digits = 0;
  while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
  if (digits > 0 && digits < out.size() && out[digits] == '.') {
    // A backslash before a digit would show; before the full stop it only stops the list.
    out.insert(digits, 1, '\\');
  } else if (out.starts_with("#") || out.starts_with("- ") || out.starts_with("+ ")) {
    out.insert(0, 1, '\\');
  }
  return out;
}

std::string render_md(const Transcript& t, bool times) {
  std::string paragraphs;
  for (size_t i = 0; i < t.sentences.size(); ++i) {
    const Sentence& s = t.sentences[i];
    std::string paragraph = starts_speaker_turn(t.sentences, i)
                                ? fmt::format("**{}:** {}", markdown_escape(speaker_label(s.speaker)),
                                              markdown_escape(s.text))
                                : markdown_escape(s.text);
    if (times) paragraph = fmt::format("`{}` {}", clock_time(s.start), paragraph);
    if (i > 0) paragraphs += "\n\n";
    paragraphs += paragraph;
  }
  return fmt::format("# {}\n\n{}\n", markdown_escape(t.file), paragraphs);
}

}  // namespace zelvor
