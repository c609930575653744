/*
 * Stands in for a model's vocabulary by handing out token ids as scripts name new pieces. say
 * turns a script into tokens with running frames, and the static functions behind the Vocabulary
 * table turn tokens back into pieces, text and words. They reach the object through the table's
 * user pointer, so the object has to stay where it is while vocabulary() is in use.
 */
#include "test_vocabulary.h"

#include <cstring>
#include <stdexcept>

namespace zelvor::testing {

namespace {

constexpr std::string_view kMarker = "\xE2\x96\x81";
// Characters that take no space before them, as a model's punctuation text lists them.
constexpr std::string_view kPunctuation = ".,?!:;";

}  // namespace

TestVocabulary::TestVocabulary() {
  vocabulary_.user = this;
  vocabulary_.piece = &TestVocabulary::piece;
  vocabulary_.text = &TestVocabulary::render;
  vocabulary_.words = &TestVocabulary::words;
}

// An id is the piece's position in pieces_, so a repeated piece gets its earlier id.
uint32_t TestVocabulary::intern(const std::string& p) {
  for (size_t i = 0; i < pieces_.size(); ++i)
    if (pieces_[i] == p) return static_cast<uint32_t>(i);
  pieces_.push_back(p);
  return static_cast<uint32_t>(pieces_.size() - 1);
}

// For example, "_hi#3 +2 _you" from frame 0 gives _hi at 0 for 3 frames, then a gap of 2, then
// _you at 5 for 2.
std::vector<Token> TestVocabulary::say(std::string_view script, int32_t frame) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < script.size()) {
    if (script[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = script.find(' ', i);
    if (j == std::string_view::npos) j = script.size();
    std::string item(script.substr(i, j - i));
    i = j;
    if (item[0] == '+' && item.size() > 1) {
      frame += std::stoi(item.substr(1));
      continue;
    }
    int32_t frames = 2;
    size_t hash = item.rfind('#');
    // A # at the very start is part of the piece, not a duration.
    if (hash != std::string::npos && hash > 0) {
      frames = std::stoi(item.substr(hash + 1));
      item.resize(hash);
    }
    uint32_t id = kUnknownPiece;
    if (item != "<?>") {
      std::string p;
      for (char c : item) {
        if (c == '_') p += kMarker;
        else p += c;
      }
      id = intern(p);
    }
    out.push_back(Token{id, frame, frames});
    frame += frames;
  }
  return out;
}

std::string TestVocabulary::text(const std::vector<Token>& tokens) const {
  // The first call just measures; the second gets one byte more for the closing NUL.
  uint64_t n = render(this, tokens.data(), tokens.size(), nullptr, 0);
  std::string s(n + 1, '\0');
  render(this, tokens.data(), tokens.size(), s.data(), s.size());
  s.resize(n);
  return s;
}

const char* TestVocabulary::piece(const void* user, uint32_t id, size_t* length) {
  auto* self = static_cast<const TestVocabulary*>(user);
  if (id >= self->pieces_.size()) {
    *length = 0;
    return "";
  }
  *length = self->pieces_[id].size();
  return self->pieces_[id].c_str();
}

// A plain rendering: the first leading marker goes, other markers become spaces, and a space
// before punctuation is dropped.
uint64_t TestVocabulary::render(const void* user, const Token* tokens, size_t count, char* buffer,
                                size_t size) {
  auto* self = static_cast<const TestVocabulary*>(user);
  std::string out;
  // Keeps a second marker from vanishing when the first piece was nothing but a marker: "_" and
  // "_a" render as " a".
  bool dropped = false;
  for (size_t t = 0; t < count; ++t) {
    if (tokens[t].piece >= self->pieces_.size()) continue;
    std::string_view p = self->pieces_[tokens[t].piece];
    if (out.empty() && !dropped && p.substr(0, kMarker.size()) == kMarker) {
      p.remove_prefix(kMarker.size());
      dropped = true;
    } else {
      dropped = false;
    }
    while (!p.empty()) {
      if (p.substr(0, kMarker.size()) == kMarker) {
        out += ' ';
        p.remove_prefix(kMarker.size());
        continue;
      }
      if (!out.empty() && out.back() == ' ' && kPunctuation.find(p[0]) != std::string_view::npos)
        out.pop_back();
      out += p[0];
      p.remove_prefix(1);
    }
  }
  if (size > 0) {
    // The cut leaves room for the NUL and then steps back to the start of a character, so a
    // two-byte letter in a buffer of 2 yields an empty text.
    size_t n = out.size() < size - 1 ? out.size() : size - 1;
    while (n > 0 && n < out.size() && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
  }
  // The full length is returned even when the text was cut, so callers can size a buffer.
  return out.size();
}

uint64_t TestVocabulary::words(const void* user, const Token* tokens, size_t count, Word* words) {
  auto* self = static_cast<const TestVocabulary*>(user);
  uint64_t n = 0;
  // "_a b _c" with default durations gives a word of tokens 0 and 1 ending at frame 4, and one of
  // token 2 ending at 6. Ids outside the vocabulary join the current word. words needs room for
  // count entries at worst.
  for (size_t t = 0; t < count; ++t) {
    bool starts = t == 0;
    if (!starts && tokens[t].piece < self->pieces_.size())
      starts = self->pieces_[tokens[t].piece].rfind(kMarker, 0) == 0;
    if (starts) words[n++] = Word{static_cast<int32_t>(t), 0, tokens[t].frame, 0};
    Word& w = words[n - 1];
    w.count = static_cast<int32_t>(t) - w.first + 1;
    w.end = tokens[t].frame + tokens[t].frames;
  }
  return n;
}

}  // namespace zelvor::testing
