/*
 * Builds and frees recognizers: recognizer_new picks a thread count, has recognizer_make build the
 * instance, then adds the timing and lane settings.
 */
#include <algorithm>
#include <new>

#include "engine/asr/recognizer_state.h"
#include "engine/model/model.h"
#include "engine/platform/cpu_topology.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

Recognizer::~Recognizer() {
  // Entries of lanes not yet made are null, which delete ignores.
  for (Recognizer* lane : lanes) delete lane;
  pool_destroy(lane_pool);
  pool_destroy(pool);
}

Recognizer* recognizer_make(const Model* model, int threads) {
  if (!model || !model->recognizer) return nullptr;
  Recognizer* r = new (std::nothrow) Recognizer;
  if (!r) return nullptr;
  // These are raw pointers into the model, which the destructor doesn't free, so the model must
  // outlive the recognizer.
  r->model = model;
  r->features = &model->features;
  r->weights = model->recognizer.get();
  r->pool = pool_create(threads);
  if (!r->pool || !decoder_init(r->decoder, *r->weights)) {
    delete r;
    return nullptr;
  }
  r->threads = pool_threads(r->pool);
  return r;
}

Recognizer* recognizer_new(const Model* model, int32_t threads) {
  const bool given = threads > 0;
  Recognizer* r =
      recognizer_make(model, given ? std::min(int(threads), cpu_thread_limit()) : cpu_cores());
  if (!r) return nullptr;
  // A given count makes both numbers equal, so the test below leaves calibration off.
  r->second_threads = given ? r->threads : cpu_fast_cores();
  if (r->second_threads > 0 && r->second_threads < r->threads) r->calibration_left = 2;
  if (r->threads >= 8) {
    // 8 threads give 2 lanes, 64 or more give 16; below 8 the list stays empty.
    r->lane_count = std::min(r->threads, 64) / 4;
    try {
      r->lanes.assign(size_t(r->lane_count), nullptr);
    } catch (const std::bad_alloc&) {
      delete r;
      return nullptr;
    }
  }
  return r;
}

void recognizer_free(Recognizer* recognizer) { delete recognizer; }

int32_t recognizer_threads(const Recognizer* recognizer) {
  return recognizer ? recognizer->threads : 0;
}

}  // namespace zelvor
