// srt and vtt: one cue per caption.
#include <fmt/format.h>

#include "format/formats.h"
#include "format/time_text.h"

namespace zelvor {

std::string render_srt(const std::vector<Caption>& captions) {
  std::string out;
  for (size_t i = 0; i < captions.size(); ++i) {
    const Caption& c = captions[i];
    // Cues count from 1, and the blank line after the text ends each one. The text goes in
    // unescaped here, unlike in render_vtt.
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, cue_time(c.start, ','), cue_time(c.end, ','), c.text);
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string render_vtt(const Transcript& t, const std::vector<Caption>& captions) {
  std::string out = "WEBVTT\n\n";
  for (size_t i = 0; i < captions.size(); ++i) {
    const Caption& c = captions[i];
    // The name is escaped because a raw closing bracket in it would end the voice tag early. The
    // tag has no end tag: WebVTT lets one be left out when the voice covers the whole cue.
    std::string voice = c.has_speaker ? fmt::format("<v {}>", html_escape(speaker_name(t, c.speaker))) : "";
    out += fmt::format("{}\n{} --> {}\n{}{}\n\n", i + 1, cue_time(c.start, '.'), cue_time(c.end, '.'), voice,
                       html_escape(c.text));
  }
  return out;
}

}  // namespace zelvor
