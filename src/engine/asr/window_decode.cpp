/*
 * Turns a stretch of samples into tokens in two halves that meet in one of the projection buffers.
 * Keeping the halves apart lets a caller fill one buffer while the other still holds rows to be
 * decoded.
 */
#include "engine/asr/window_decode.h"

#include <new>

#include "engine/asr/encoder.h"
#include "engine/asr/features.h"
#include "engine/asr/recognizer_state.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

bool window_encode(Recognizer& r, const float* samples, int64_t n, int buffer, uint32_t* t8) {
  *t8 = 0;
  // A partial last hop is dropped: 1000 samples at a hop of 160 give 6 frames.
  const uint32_t T = uint32_t(uint64_t(n) / r.features->hop_length);
  // Too short is not a failure: t8 stays 0, and window_tokens then returns an empty list.
  if (T == 0) return true;
  if (!area_reserve(r.area, *r.features, *r.weights, T, pool_threads(r.pool))) return false;
  EncoderArea& a = r.area;
  features_compute(*r.features, r.pool, samples, uint64_t(n), a.features, a.signal, a.spectra,
                   a.spectra_stride);
  *t8 = encoder_run(r, T);
  if (*t8 == 0) return false;
  encoder_project(r, *t8, a.enc[buffer]);
  return true;
}

bool window_tokens(Recognizer& r, uint32_t t8, int buffer, bool use_pool,
                   std::vector<Token>* tokens) {
  tokens->clear();
  if (t8 == 0) return true;
  const int64_t count =
      decoder_run(r.decoder, *r.weights, r.pool, r.threads, t8, r.area.enc[buffer], use_pool);
  if (count < 0) return false;
  try {
    // Copies just the first `count` entries out of storage that belongs to the decoder.
    tokens->assign(r.decoder.tokens.begin(), r.decoder.tokens.begin() + count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool window_decode(Recognizer& r, const float* samples, int64_t n, int buffer,
                   std::vector<Token>* tokens) {
  uint32_t t8 = 0;
  if (!window_encode(r, samples, n, buffer, &t8)) return false;
  return window_tokens(r, t8, buffer, true, tokens);
}

}  // namespace zelvor
