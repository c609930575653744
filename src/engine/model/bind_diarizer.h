/*
 * Declares the call that fills a diarizer's feature and model weights.
 */
#pragma once
#include "engine/model/bind_context.h"
#include "engine/model/weights.h"

namespace zelvor {

int bind_diarizer(BindContext& b, FeatureWeights& f, DiarizerWeights& d);

}  // namespace zelvor
