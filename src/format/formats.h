#pragma once
// The transcript as the user's chosen kind of file: txt, md, srt, vtt or json.
#include <string>
#include <string_view>
#include <vector>

#include "format/captions.h"
#include "transcribe/transcript.h"

namespace zelvor {

struct RenderedText {
  std::string text;   // the whole output for one file
  std::string error;  // set instead when it could not be made
};

// `times` puts each sentence's start before it in txt and md.
RenderedText render_transcript(std::string_view format, const Transcript& transcript, bool times);

std::string render_txt(const Transcript& transcript, bool times);
std::string render_md(const Transcript& transcript, bool times);
std::string render_srt(const std::vector<Caption>& captions);
std::string render_vtt(const Transcript& transcript, const std::vector<Caption>& captions);
std::string render_json(const Transcript& transcript, const std::vector<Caption>& captions);

// Text that a Markdown renderer shows as it is.
std::string markdown_escape(std::string_view text);
// Text safe inside a WebVTT cue.
std::string html_escape(std::string_view text);

}  // namespace zelvor
