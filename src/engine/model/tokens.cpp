// Rendering of recognizer tokens as words and text.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/model/format.h"
#include "engine/model/model.h"
#include "zelvor/tokens.h"

namespace zelvor {

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";         // U+2581
constexpr std::string_view kUnknownMark = " \xE2\x81\x87 ";  // space, U+2047, space

// The lead byte gives the length: 0xE2 & 0xF0 is 0xE0, so 3. A stray continuation or invalid byte
// counts as 1, which keeps append moving forward.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A piece outside the vocabulary has empty text and so never starts a word.
bool starts_word(const Model* model, uint32_t piece) {
  size_t len;
  const char* text = model_piece(model, piece, &len);
  return std::string_view(text, len).starts_with(kWordMark);
}

// Writes into the caller's buffer while counting every byte, so the whole length is known even
// when the buffer is small.
class TextSink {
 public:
  TextSink(const Model* model, char* buffer, size_t size)
      : punctuation_(model->vocab.punctuation, model->vocab.punctuation_len),
        buffer_(buffer),
        size_(buffer ? size : 0) {}

  void append(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      // The minimum stops a character cut off at the end of the text from reading past it.
      size_t n = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
      std::string_view ch = text.substr(i, n);
      i += n;
      if (ch == kWordMark) {
        put(" ");
      } else {
        // Stepping back lets punctuation overwrite the space before it: "hi " is at position 3,
        // the comma lands at 2, and the result is "hi,".
        if (white_ && punctuation_.find(ch) != std::string_view::npos) --p_;
        put(ch);
      }
    }
  }

  uint64_t finish() {
    if (size_ == 0) return p_;
    uint64_t end = p_;
    // With size 4 and "ab" plus a two-byte character, end starts at 3 on a continuation byte and
    // moves to 2, leaving "ab".
    if (end > size_ - 1) {
      // Cut before the first character that does not fit whole.
      end = size_ - 1;
      while (end > 0 && (static_cast<unsigned char>(buffer_[end]) & 0xC0) == 0x80) --end;
    }
    buffer_[end] = 0;
    // The full length without the terminator, even after a cut, so a caller can size a second
    // call.
    return p_;
  }

  uint64_t position() const { return p_; }

 private:
  void put(std::string_view ch) {
    for (char c : ch) {
      // Bytes beyond the buffer are counted but not stored.
      if (p_ < size_) buffer_[p_] = c;
      ++p_;
    }
    unsigned char c = static_cast<unsigned char>(ch[0]);
    white_ = ch.size() == 1 && (c == ' ' || (c >= 9 && c <= 13));
  }

  std::string_view punctuation_;
  char* buffer_;
  size_t size_;
  uint64_t p_ = 0;
  bool white_ = false;
};

}  // namespace

uint64_t tokens_text(const Model* model, const Token* tokens, size_t count, char* buffer,
                     size_t size) {
  if (!model) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  TextSink sink(model, buffer, size);
  // Set when the leading word mark was just removed. If that piece was the mark alone, the
  // position is still 0, and the flag keeps the next piece's mark as a real space: a lone mark
  // followed by a marked "a" gives " a".
  bool dropped = false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t piece = tokens[i].piece;
    if (piece >= model->vocab.count) continue;
    switch (model_piece_type(model, piece)) {
      case zvm_format::kPieceControl:
        dropped = false;
        break;
      case zvm_format::kPieceUnknown:
        sink.append(kUnknownMark);
        dropped = false;
        break;
      default: {
        size_t len;
        const char* piece_text = model_piece(model, piece, &len);
        std::string_view text(piece_text, len);
        if (sink.position() == 0 && !dropped && text.starts_with(kWordMark)) {
          text.remove_prefix(kWordMark.size());
          dropped = true;
        } else {
          dropped = false;
        }
        sink.append(text);
      }
    }
  }
  return sink.finish();
}

uint64_t tokens_words(const Model* model, const Token* tokens, size_t count, Word* words) {
  uint64_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    // Token 0 opens a word even without a mark, so words[n - 1] below exists. The output needs
    // room for up to count words.
    if (i == 0 || starts_word(model, tokens[i].piece)) {
      words[n].first = int32_t(i);
      words[n].count = 0;
      words[n].start = tokens[i].frame;
      ++n;
    }
    Word& w = words[n - 1];
    ++w.count;
    // Each token moves the end forward: tokens at frames 10 and 12 lasting 2 and 3 frames make a
    // word from 10 to 15.
    w.end = tokens[i].frame + tokens[i].frames;
  }
  return n;
}

}  // namespace zelvor
