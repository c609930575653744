#pragma once
#include <cstdint>

#include "engine/model/bind_context.h"
#include "engine/model/weights.h"

namespace zelvor {

// `pieces` is the vocabulary block's piece count, which must equal the `vocab` param.
int bind_recognizer(BindContext& b, FeatureWeights& f, RecognizerWeights& r, uint32_t pieces);

}  // namespace zelvor
