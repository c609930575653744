/*
 * Builds the JSON text of a transcript's sentences by hand and hashes exactly those bytes. Key
 * order, separators and number format are therefore part of the digest: changing one of them
 * changes the digests of unchanged transcripts.
 */
#include "cli/transcript_digest.h"

#include "format/json_text.h"
#include "util/json_number.h"
#include "util/sha256.h"

namespace zelvor {

std::string sentences_json(const std::vector<Sentence>& sentences) {
  std::string out = "[";
  for (size_t i = 0; i < sentences.size(); i++) {
    const Sentence& s = sentences[i];
    // The comma goes before each element but the first, so an empty list gives "[]".
    if (i) out += ",";
    out += "{\"start\":" + json_real(s.start) + ",\"end\":" + json_real(s.end) +
           ",\"text\":" + json_string(s.text) + ",\"words\":[";
    for (size_t k = 0; k < s.words.size(); k++) {
      const TimedWord& w = s.words[k];
      if (k) out += ",";
      out += "{\"start\":" + json_real(w.start) + ",\"end\":" + json_real(w.end) +
             ",\"text\":" + json_string(w.text) + "}";
    }
    out += "]";
    // Speaker 0 is still written, since the flag decides and not the number.
    if (s.has_speaker) out += ",\"speaker\":" + std::to_string(s.speaker);
    out += "}";
  }
  out += "]";
  return out;
}

std::string transcript_digest(const Transcript& transcript) {
  return sha256_hex(sentences_json(transcript.sentences));
}

}  // namespace zelvor
