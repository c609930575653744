/*
 * Turns a transcript into one named format. The txt and md renderers read the transcript itself,
 * while srt, vtt and json need captions built first, and a failure there comes back as the error
 * in place of text.
 */
#include <fmt/format.h>

#include "format/formats.h"

namespace zelvor {

RenderedText render_transcript(std::string_view format, const Transcript& transcript, bool times) {
  if (format == "txt") return {render_txt(transcript, times), {}};
  if (format == "md") return {render_md(transcript, times), {}};
  if (format != "srt" && format != "vtt" && format != "json") return {{}, fmt::format("No such format: {}", format)};
  CaptionList built = build_captions(transcript);
  if (!built.error.empty()) return {{}, built.error};
  if (format == "srt") return {render_srt(built.captions), {}};
  if (format == "vtt") return {render_vtt(transcript, built.captions), {}};
  return {render_json(transcript, built.captions), {}};
}

}  // namespace zelvor
