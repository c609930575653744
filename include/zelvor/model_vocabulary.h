#pragma once
// A recognizer model's pieces as the sentence and caption routines read them.
#include "zelvor/model.h"
#include "zelvor/text.h"

namespace zelvor {

// Reads pieces, text and words through the model; valid as long as the model is open.
Vocabulary vocabulary_of_model(const Model* model);

}  // namespace zelvor
