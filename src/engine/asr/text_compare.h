#pragma once
// Compares the texts of two token runs the way stitching matches words across windows:
// punctuation is left out and, in the folded form, letters compare without case.

#include <cstddef>

#include "engine/asr/piece_texts.h"

namespace zelvor {

// The small letter of a capital in the scripts the models write; other code points unchanged.
char32_t fold_case(char32_t c);

// True when c is one of the characters the comparison leaves out: ! " , . : ; ?
bool is_compare_punctuation(char32_t c);

// Both runs non-empty after dropping punctuation, equally long (at most 48 code points each)
// and equal code point by code point.
bool same_text(const PieceTexts& texts, const Token* a, size_t a_count, const Token* b,
               size_t b_count, bool fold);

// Whether a piece's text, without a leading U+2581, is non-empty and only punctuation.
bool is_punctuation_piece(const PieceTexts& texts, uint32_t piece);

}  // namespace zelvor
