/*
 * Sizes and lays out the recognizer's working memory. area_shape derives the padded dimensions,
 * and carve hands out the regions in a fixed order. area_reserve runs carve twice, first without a
 * base to measure the bytes and then over the real block to set the pointers. Growing replaces the
 * block, so pointers taken from the area earlier become invalid and its contents are lost.
 */
#include "engine/asr/encoder_area.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/asr/features.h"
#include "engine/model/weights.h"

namespace zelvor {

namespace {

constexpr size_t kAlign = 64;

size_t align_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
uint32_t round16(uint32_t n) { return (n + 15) / 16 * 16; }

// Lays regions out one after another; a first pass with base null only measures.
class Carver {
 public:
  explicit Carver(char* base) : base_(base) {}
  template <class T>
  T* take(size_t count) {
    T* p = base_ ? reinterpret_cast<T*>(base_ + offset_) : nullptr;
    // Offsets stay multiples of 64, so each region is aligned as long as the base is.
    offset_ = align_up(offset_ + count * sizeof(T));
    return p;
  }
  size_t used() const { return offset_; }

 private:
  char* base_;
  size_t offset_ = 0;
};

}  // namespace

// Halves the frames three times, rounding up: 100 frames give 50, 25 and t8 = 13, then keys = 16
// and positions = 32 + 16 = 48. The lower bounds keep 2 * t8 - 1 from wrapping when there are no
// frames.
AreaShape area_shape(uint32_t frames, int threads) {
  AreaShape s;
  s.frames = frames;
  const uint32_t t2 = (frames + 1) / 2, t4 = (t2 + 1) / 2;
  s.t8 = (t4 + 1) / 2;
  s.keys = round16(std::max<uint32_t>(s.t8, 1));
  s.positions = round16(std::max<uint32_t>(2 * s.t8, 2) - 1) + 16;
  s.threads = std::max(threads, 1);
  return s;
}

static void carve(EncoderArea& a, Carver& c, const FeatureWeights& f,
                  const RecognizerWeights& w, const AreaShape& s) {
  const size_t T = s.frames, M = f.n_mels, N = f.n_fft, hop = f.hop_length;
  const size_t t8 = s.t8, nth = size_t(s.threads);
  const size_t D = w.d_model, F = w.ff_dim, C = w.sub_channels, J = w.joint_hidden;
  const size_t A = D / std::max<uint32_t>(w.n_heads, 1);
  a.features = c.take<float>(T * M);
  a.signal = c.take<float>(hop * T + N);
  // Rounded to whole 64-byte units, so each thread's part starts aligned.
  a.spectra_stride = align_up(mel_frames_scratch(f) * sizeof(float)) / sizeof(float);
  a.spectra = c.take<float>(a.spectra_stride * nth);
  // A piece of 8 dw2 rows needs 17 dw1 rows and 35 conv0 rows.
  const size_t conv0 = 35 * (M / 2) * C, dw1 = 17 * (M / 4) * C;
  // Counted in bytes: conv0 and dw1 rows as floats, then dw1's size again in int8 and one float
  // scale per 32 of them.
  a.sub_stride = align_up(conv0 * 4) + align_up(dw1 * 4) + align_up(dw1) + align_up(dw1 / 32 * 4);
  a.sub_rows = c.take<float>(a.sub_stride / 4 * nth);
  const size_t flat_cols = C * (M / 8);
  a.flat = c.take<float>(t8 * flat_cols);
  a.x = c.take<float>(t8 * D);
  a.norm = c.take<float>(t8 * D);
  a.q = c.take<float>(t8 * D);
  a.ctx = c.take<float>(t8 * D);
  // Shared by the feed-forward, which needs F columns, and the convolution, which needs 2D.
  a.hidden = c.take<float>(t8 * std::max(F, 2 * D));
  a.keys = c.take<float>(D * s.keys);
  a.values = c.take<float>(D * s.keys);
  a.pos_panels = c.take<float>(D * s.positions);
  a.pos_table = c.take<float>(2 * t8 * D);
  // qu and qv for 16 rows, scores for 16 rows, positional scores for 16 rows.
  a.attention_stride =
      align_up((2 * 16 * A + 16 * s.keys + 16 * (s.keys + 48)) * sizeof(float)) / sizeof(float);
  a.attention = c.take<float>(a.attention_stride * nth);
  const size_t qcols = std::max({F, 2 * D, flat_cols, D, C});
  const size_t qrows = std::max<size_t>(2 * t8, 16);
  a.qa.data = c.take<int8_t>(qrows * qcols);
  // The extra scale per row makes room for a partial last block: 16 rows of 100 columns need 16 *
  // 4 = 64 and get 50 + 16 = 66.
  a.qa.scales = c.take<float>(qrows * qcols / 32 + qrows);
  a.qb.data = c.take<int8_t>(qrows * qcols);
  a.qb.scales = c.take<float>(qrows * qcols / 32 + qrows);
  a.qpos.data = c.take<int8_t>(qrows * D);
  a.qpos.scales = c.take<float>(qrows * D / 32 + qrows);
  a.enc[0] = c.take<float>(t8 * J);
  a.enc[1] = c.take<float>(t8 * J);
}

bool area_reserve(EncoderArea& a, const FeatureWeights& f, const RecognizerWeights& w,
                  uint32_t frames, int threads) {
  // Only frames and threads are compared, so an area must stay with the same model.
  if (a.block && frames <= a.shape.frames && threads <= a.shape.threads) return true;
  // Neither size shrinks: an area for 800 frames and 4 threads, asked for 400 and 8, grows to 800
  // and 8.
  const AreaShape s = area_shape(std::max(frames, a.shape.frames), std::max(threads, a.shape.threads));
  EncoderArea measure;
  Carver m(nullptr);
  carve(measure, m, f, w, s);
  void* block = std::aligned_alloc(kAlign, align_up(m.used()));
  if (!block) return false;
  // Freed only once the new block exists, so a failed allocation leaves the area usable.
  std::free(a.block);
  a.block = block;
  a.bytes = m.used();
  a.shape = s;
  Carver c(static_cast<char*>(block));
  carve(a, c, f, w, s);
  return true;
}

EncoderArea::~EncoderArea() { std::free(block); }

}  // namespace zelvor
