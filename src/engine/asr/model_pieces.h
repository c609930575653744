#pragma once
// The model's vocabulary as stitching and gap recovery see it.

#include "engine/asr/piece_texts.h"

namespace zelvor {

class ModelPieces : public PieceTexts {
 public:
  explicit ModelPieces(const Model* model) : model_(model) {}
  std::string_view text(uint32_t piece) const override;
  bool ends_sentence(const Token* tokens, size_t count) const override;

 private:
  const Model* model_;
};

}  // namespace zelvor
