/*
 * Stands in for a real vocabulary with a list of strings in which a piece's id is its index. Tests
 * build tokens from readable text, which adds pieces as needed, and render turns tokens back into
 * text to compare.
 */
#pragma once
// A vocabulary of plain strings for stitching and gap-recovery tests.

#include <string>
#include <vector>

#include "engine/asr/piece_texts.h"

namespace zelvor::test {

class FakePieces : public PieceTexts {
 public:
  explicit FakePieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::string_view text(uint32_t piece) const override {
    // An id past the end yields empty text, so it adds nothing to ends_sentence or render.
    return piece < pieces_.size() ? std::string_view(pieces_[piece]) : std::string_view();
  }
  bool ends_sentence(const Token* tokens, size_t count) const override {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += text(tokens[i].piece);
    return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
  }
  // The id of a piece, added when new.
  uint32_t id(const std::string& text) {
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i] == text) return uint32_t(i);
    }
    // Appending keeps earlier ids valid, but it may reallocate pieces_, so views from text() must
    // not be held across it.
    pieces_.push_back(text);
    return uint32_t(pieces_.size() - 1);
  }
  // Tokens from (text, frame) pairs; "_" stands for the word mark.
  std::vector<Token> tokens(std::initializer_list<std::pair<std::string, int>> parts) {
    std::vector<Token> out;
    for (const auto& [t, f] : parts) out.push_back({id(mark(t)), f, 1});
    return out;
  }
  std::string render(const std::vector<Token>& tokens) const {
    std::string s;
    for (const Token& t : tokens) {
      s += std::string(text(t.piece)) + "@" + std::to_string(t.frame) + " ";
    }
    return s;
  }
  static std::string mark(const std::string& t) {
    std::string s;
    // "_a" becomes the three bytes of U+2581 followed by "a"; id() itself does no such
    // replacement.
    for (char c : t) s += c == '_' ? std::string("\xE2\x96\x81") : std::string(1, c);
    return s;
  }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace zelvor::test
