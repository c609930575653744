#pragma once
// The recognizer's working memory for features and encoder: one allocation carved into
// 64-byte aligned regions, sized for the longest window seen and never shrunk.

#include <cstddef>
#include <cstdint>

#include "engine/kernels/kernels.h"

namespace zelvor {

struct FeatureWeights;
struct RecognizerWeights;

// The sizes a window of `frames` feature frames needs.
struct AreaShape {
  uint32_t frames = 0;  // T
  uint32_t t8 = 0;      // encoder frames
  uint32_t keys = 0;    // t8 rounded up to 16: key panels
  uint32_t positions = 0;  // positional rows held as panels: Round16(2 t8 - 1) + 16
  int threads = 1;
};

AreaShape area_shape(uint32_t frames, int threads);

struct EncoderArea {
  AreaShape shape;  // what the area holds now
  void* block = nullptr;
  size_t bytes = 0;

  // Features and their scratch.
  float* features = nullptr;  // T x M
  float* signal = nullptr;    // hop x T + N
  float* spectra = nullptr;   // per thread: 64 x (N/2 + 1) spectra, then N floats of scratch
  size_t spectra_stride = 0;  // floats per thread

  // Subsampling.
  float* sub_rows = nullptr;  // per thread: conv0 rows, dw1 rows, pw1 quantized
  size_t sub_stride = 0;      // bytes per thread
  float* flat = nullptr;      // t8 x (C x M/8): dw2 then pw2 output

  // Conformer layers.
  float* x = nullptr;      // t8 x D
  float* norm = nullptr;   // t8 x D
  float* q = nullptr;      // t8 x D
  float* ctx = nullptr;    // t8 x D
  float* hidden = nullptr; // t8 x max(F, 2D)
  float* keys = nullptr;   // D x keys: per head, keys in panels of 16
  float* values = nullptr; // D x keys: matmul_q8_panels output, panel stride `keys`
  float* pos_panels = nullptr;  // D x positions
  float* pos_table = nullptr;   // (2 t8 - 1) x D
  float* attention = nullptr;   // per thread scratch of attention_stride floats
  size_t attention_stride = 0;
  Q8Rows qa, qb, qpos;          // data and scales set; shapes set per product
  float* enc[2] = {nullptr, nullptr};  // t8 x J projections, two for pipelining

  ~EncoderArea();
};

// Makes room for `frames` feature frames with per-thread parts for `threads`; false when
// memory runs out (the area is then unchanged).
bool area_reserve(EncoderArea& area, const FeatureWeights& f, const RecognizerWeights& w,
                  uint32_t frames, int threads);

}  // namespace zelvor
