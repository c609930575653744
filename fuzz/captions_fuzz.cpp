// Captions of an arbitrary transcript: words with any texts and times, sentences, speakers and
// speaker names, English or not.
//
// Input: one byte of transcript flags (1: the English model, 2: speaker names, 4: label one
// speaker), then per word three bytes (control, gap, length) and its text up to a NUL byte.
// Control bits: 1 opens a sentence, 2 and 4 the speaker, 8 gives the sentence a speaker,
// 16 starts the word `gap` ms after the previous start (overlapping it) instead of 8 x `gap`
// ms after the previous end, 32 puts the start `gap` ms before 0, 64 ends the word before
// it starts, 128 jumps 100 x `gap` seconds ahead.

#include <string>
#include <vector>

#include "format/captions.h"
#include "fuzz_file.h"

using namespace zelvor;

namespace {

constexpr size_t kMaxWords = 3000;

Transcript transcript_from(const uint8_t* data, size_t size) {
  Transcript t;
  if (size == 0) return t;
  const uint8_t flags = data[0];
  t.model = flags & 1 ? "parakeet-tdt-0.6b-v2" : "parakeet-tdt-0.6b-v3";
  if (flags & 2) t.speaker_names = std::vector<std::string>{"Ann", "", " \t"};
  t.label_one_speaker = flags & 4;
  double previous_start = 0, previous_end = 0;
  size_t words = 0;
  for (size_t at = 1; at + 3 <= size && words < kMaxWords; ++words) {
    const uint8_t control = data[at], gap = data[at + 1], length = data[at + 2];
    at += 3;
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    TimedWord w;
    w.text.assign(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
    double start = control & 16 ? previous_start + gap / 1000.0 : previous_end + 8 * gap / 1000.0;
    if (control & 32) start = -gap / 1000.0;
    if (control & 128) start += 100.0 * gap;
    w.start = start;
    w.end = control & 64 ? start - length / 1000.0 : start + 4 * length / 1000.0;
    previous_start = w.start;
    previous_end = w.end;
    if ((control & 1) || t.sentences.empty()) {
      Sentence s;
      s.has_speaker = control & 8;
      s.speaker = 1 + ((control >> 1) & 3);
      s.start = w.start;
      t.sentences.push_back(std::move(s));
    }
    Sentence& s = t.sentences.back();
    if (!s.text.empty()) s.text += ' ';
    s.text += w.text;
    s.end = w.end;
    s.words.push_back(std::move(w));
  }
  t.duration = previous_end + 0.5;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Transcript t = transcript_from(data, size);
  CaptionList list = build_captions(t);
  if (!list.error.empty()) fuzz::broken("captions failed without running out of memory");
  size_t words = 0;
  for (const Sentence& s : t.sentences) words += s.words.size();
  if ((words == 0) != list.captions.empty()) fuzz::broken("captions without words, or none for words");
  uint64_t next = 0;
  for (const Caption& c : list.captions) {
    if (c.first_word != next && &c == &list.captions.front()) fuzz::broken("a first caption after word 0");
    if (&c != &list.captions.front() && c.first_word <= next) fuzz::broken("captions out of word order");
    if (c.first_word >= words) fuzz::broken("a caption past the last word");
    if (c.end < c.start) fuzz::broken("a caption that ends before it starts");
    next = c.first_word;
  }
  return 0;
}
