// Power spectra and filter banks of the x86-64 builds. Each of the eight lanes carries one frame
// (or one row) through exactly the scalar steps, so results equal the reference; leftover
// frames take the reference code.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// Lane-major work space of one thread, fixed so that the kernels never allocate: it holds a
// transform of up to 2 x kMaxHalf points (re, im, the interleaved input and the outputs, eight
// lanes each) or a filter bank's input of up to kScratchFloats / 8 columns. Bigger transforms and
// wider filter banks take the reference code.
constexpr uint32_t kMaxHalf = 512;
constexpr size_t kScratchFloats = size_t(kMaxHalf) * 8 * 5 + 8;
alignas(32) thread_local float t_scratch[kScratchFloats];

// Eight rows of eight floats, transposed in place.
inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Columns [c0, c0 + 8) of eight rows as eight lane-major vectors: dst[(c0 + j) * 8 + lane].
inline void gather_columns(float* dst, const float* const* rows, size_t c0) {
  __m256 r[8];
  for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(rows[l] + c0);
  transpose8(r);
  for (int j = 0; j < 8; ++j) _mm256_store_ps(dst + (c0 + j) * 8, r[j]);
}

// Eight frames whose complex halves are already in re/im (lane-major, bit-reversed order).
void spectra8(float* re, float* im, const FftPlan& plan) {
  const uint32_t n = plan.n, a = n / 2;
  for (uint32_t m = 2; m <= a; m *= 2) {
    const uint32_t half = m / 2, stride = n / m;
    for (uint32_t g = 0; g < a; g += m) {
      for (uint32_t j = 0; j < half; ++j) {
        float* pr = re + size_t(g + j) * 8;
        float* pi = im + size_t(g + j) * 8;
        float* qr = re + size_t(g + j + half) * 8;
        float* qi = im + size_t(g + j + half) * 8;
        const __m256 ur = _mm256_load_ps(pr), ui = _mm256_load_ps(pi);
        const __m256 vr = _mm256_load_ps(qr), vi = _mm256_load_ps(qi);
        const __m256 cs = _mm256_set1_ps(plan.cos[stride * j]);
        const __m256 sn = _mm256_set1_ps(plan.sin[stride * j]);
        const __m256 tr = _mm256_add_ps(_mm256_mul_ps(cs, vr), _mm256_mul_ps(sn, vi));
        const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(cs, vi), _mm256_mul_ps(sn, vr));
        _mm256_store_ps(qr, _mm256_sub_ps(ur, tr));
        _mm256_store_ps(qi, _mm256_sub_ps(ui, ti));
        _mm256_store_ps(pr, _mm256_add_ps(ur, tr));
        _mm256_store_ps(pi, _mm256_add_ps(ui, ti));
      }
    }
  }
}


}  // namespace

void power_spectrum(float* out, size_t out_stride, const float* const* frames,
                    uint32_t n_frames, const FftPlan& plan, float* scratch) {
  const uint32_t n = plan.n, a = n / 2;
  const uint32_t whole = a >= 8 && a <= kMaxHalf ? n_frames / 8 * 8 : 0;
  if (whole > 0) {
    float* re = t_scratch;
    float* im = re + size_t(a) * 8;
    float* in = im + size_t(a) * 8;
    float* res = in + size_t(n) * 8;  // a + 1 outputs, rounded up to a whole block
    for (uint32_t f0 = 0; f0 < whole; f0 += 8) {
      for (size_t c = 0; c < n; c += 8) gather_columns(in, frames + f0, c);
      for (uint32_t i = 0; i < a; ++i) {
        const __m256 xr = _mm256_load_ps(in + size_t(2 * i) * 8);
        const __m256 xi = _mm256_load_ps(in + size_t(2 * i + 1) * 8);
        const size_t at = size_t(plan.order[i]) * 8;
        _mm256_store_ps(re + at, _mm256_mul_ps(_mm256_set1_ps(plan.window[2 * i]), xr));
        _mm256_store_ps(im + at, _mm256_mul_ps(_mm256_set1_ps(plan.window[2 * i + 1]), xi));
      }
      spectra8(re, im, plan);
      const __m256 r0 = _mm256_load_ps(re), i0 = _mm256_load_ps(im);
      const __m256 lo = _mm256_add_ps(r0, i0), hi = _mm256_sub_ps(r0, i0);
      _mm256_store_ps(res, _mm256_mul_ps(lo, lo));
      _mm256_store_ps(res + size_t(a) * 8, _mm256_mul_ps(hi, hi));
      const __m256 halfv = _mm256_set1_ps(0.5f), mhalf = _mm256_set1_ps(-0.5f);
      for (uint32_t k = 1; k < a; ++k) {
        const __m256 u = _mm256_load_ps(re + size_t(k) * 8);
        const __m256 v = _mm256_load_ps(re + size_t(a - k) * 8);
        const __m256 w = _mm256_load_ps(im + size_t(k) * 8);
        const __m256 z = _mm256_load_ps(im + size_t(a - k) * 8);
        const __m256 cs = _mm256_set1_ps(plan.cos[k]), sn = _mm256_set1_ps(plan.sin[k]);
        const __m256 d = _mm256_mul_ps(_mm256_add_ps(w, z), halfv);
        const __m256 e = _mm256_mul_ps(_mm256_sub_ps(u, v), mhalf);
        const __m256 xr = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(u, v), halfv),
                                        _mm256_add_ps(_mm256_mul_ps(cs, d), _mm256_mul_ps(e, sn)));
        const __m256 yi = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(w, z), halfv),
                                        _mm256_sub_ps(_mm256_mul_ps(cs, e), _mm256_mul_ps(sn, d)));
        _mm256_store_ps(res + size_t(k) * 8,
                        _mm256_add_ps(_mm256_mul_ps(xr, xr), _mm256_mul_ps(yi, yi)));
      }
      // Back to one row per frame: whole blocks of eight bins, then the last bin.
      for (uint32_t k0 = 0; k0 < a; k0 += 8) {
        __m256 r[8];
        for (int j = 0; j < 8; ++j) r[j] = _mm256_load_ps(res + size_t(k0 + j) * 8);
        transpose8(r);
        for (int l = 0; l < 8; ++l) _mm256_storeu_ps(out + (f0 + l) * out_stride + k0, r[l]);
      }
      for (int l = 0; l < 8; ++l) out[(f0 + l) * out_stride + a] = res[size_t(a) * 8 + l];
    }
  }
  if (whole < n_frames) {
    ref::power_spectrum(out + whole * out_stride, out_stride, frames + whole, n_frames - whole,
                        plan, scratch);
  }
}

namespace {

// Rows [r0, r0 + 8) of the input, lane-major, into x. A block of fewer rows repeats its last row
// in the spare lanes, whose sums are dropped.
void gather_rows(float* x, const float* in, size_t in_stride, uint32_t r0, uint32_t lanes,
                 size_t cols) {
  const float* row[8];
  for (uint32_t l = 0; l < 8; ++l) row[l] = in + (r0 + std::min(l, lanes - 1)) * in_stride;
  const size_t full = cols / 8 * 8;
  for (size_t c = 0; c < full; c += 8) gather_columns(x, row, c);
  for (size_t c = full; c < cols; ++c) {
    for (int l = 0; l < 8; ++l) x[c * 8 + l] = row[l][c];
  }
}

// Blocks blocks of eight rows at once: each filter's sum over a row is one chain of fused
// multiply-adds, and a single chain waits on each step; independent blocks fill the wait.
template <int Blocks>
void filter_blocks(float* out, const float* x, size_t block_floats, uint32_t r0, uint32_t rows,
                   uint32_t filters, const float* weights, const uint64_t* offsets,
                   const uint32_t* first, const uint32_t* length) {
  for (uint32_t f = 0; f < filters; ++f) {
    const float* w = weights + offsets[f];
    const float* xs = x + size_t(first[f]) * 8;
    __m256 acc[Blocks];
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; ++b) acc[b] = _mm256_setzero_ps();
    for (uint32_t t = 0; t < length[f]; ++t) {
      const __m256 wt = _mm256_set1_ps(w[t]);
#pragma GCC unroll 4  // the sums stay in registers
      for (int b = 0; b < Blocks; ++b)
        acc[b] = _mm256_fmadd_ps(wt, _mm256_load_ps(xs + b * block_floats + size_t(t) * 8), acc[b]);
    }
    for (int b = 0; b < Blocks; ++b) {
      alignas(32) float sums[8];
      _mm256_store_ps(sums, acc[b]);
      const uint32_t at = r0 + 8 * uint32_t(b), lanes = std::min<uint32_t>(8, rows - at);
      for (uint32_t l = 0; l < lanes; ++l) out[size_t(at + l) * filters + f] = sums[l];
    }
  }
}

}  // namespace

void filterbank(float* out, const float* in, uint32_t rows, size_t in_stride, uint32_t filters,
                const float* weights, const uint64_t* offsets, const uint32_t* first,
                const uint32_t* length) {
  size_t cols = 0;
  for (uint32_t f = 0; f < filters; ++f) cols = std::max(cols, size_t(first[f]) + length[f]);
  const size_t padded = (cols + 7) / 8 * 8;
  if (padded == 0 || padded * 8 > kScratchFloats) {
    ref::filterbank(out, in, rows, in_stride, filters, weights, offsets, first, length);
    return;
  }
  // The resampler hands over a few periods at a time: a last short block still runs in the
  // vector lanes, which beats the reference code's scalar loop several times over.
  const size_t block_floats = padded * 8;
  const uint32_t most = uint32_t(std::min<size_t>(4, kScratchFloats / block_floats));
  for (uint32_t r0 = 0; r0 < rows;) {
    const uint32_t blocks = std::min(most, (rows - r0 + 7) / 8);
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t at = r0 + 8 * b;
      gather_rows(t_scratch + b * block_floats, in, in_stride, at, std::min<uint32_t>(8, rows - at), cols);
    }
    switch (blocks) {
      case 4: filter_blocks<4>(out, t_scratch, block_floats, r0, rows, filters, weights, offsets, first, length); break;
      case 3: filter_blocks<3>(out, t_scratch, block_floats, r0, rows, filters, weights, offsets, first, length); break;
      case 2: filter_blocks<2>(out, t_scratch, block_floats, r0, rows, filters, weights, offsets, first, length); break;
      default: filter_blocks<1>(out, t_scratch, block_floats, r0, rows, filters, weights, offsets, first, length);
    }
    r0 += 8 * blocks;
  }
}

}  // namespace zelvor::avx2

#endif
