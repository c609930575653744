/*
 * Computes power spectra of real frames and weighted sums over runs of input columns.
 * power_spectrum packs a windowed frame of n samples into n / 2 complex values, transforms them in
 * place in scratch, then separates the result into n / 2 + 1 squared magnitudes. filterbank can
 * reduce such rows to one value per filter.
 */
#include <cmath>

#include "engine/kernels/ref.h"

namespace zelvor::ref {

void power_spectrum(float* out, size_t out_stride, const float* const* frames,
                    uint32_t n_frames, const FftPlan& plan, float* scratch) {
  const uint32_t n = plan.n;
  const uint32_t a = n / 2;
  // scratch must hold n floats: half for the real parts, half for the imaginary parts.
  float* re = scratch;
  float* im = scratch + a;
  for (uint32_t f = 0; f < n_frames; ++f) {
    const float* x = frames[f];
    for (uint32_t i = 0; i < a; ++i) {
      // Even samples become real parts and odd samples imaginary parts, stored in the permuted
      // order that the in-place butterflies need.
      re[plan.order[i]] = plan.window[2 * i] * x[2 * i];
      im[plan.order[i]] = plan.window[2 * i + 1] * x[2 * i + 1];
    }
    for (uint32_t m = 2; m <= a; m *= 2) {
      const uint32_t half = m / 2;
      // The tables step by 1/n of a turn, so a stage of size m strides by n / m. With n = 16 and m
      // = 4, j = 1 reads entry 4, a quarter turn.
      const uint32_t stride = n / m;
      for (uint32_t g = 0; g < a; g += m) {
        for (uint32_t j = 0; j < half; ++j) {
          const float ur = re[g + j], ui = im[g + j];
          const float vr = re[g + j + half], vi = im[g + j + half];
          const float cs = plan.cos[stride * j], sn = plan.sin[stride * j];
          const float tr = cs * vr + sn * vi;
          const float ti = cs * vi - sn * vr;
          re[g + j + half] = ur - tr;
          im[g + j + half] = ui - ti;
          re[g + j] = ur + tr;
          im[g + j] = ui + ti;
        }
      }
    }
    float* o = out + f * out_stride;
    // re[0] is the sum of the even samples and im[0] that of the odd ones. Windowed samples 1, 2,
    // 3, 4 give 4 and 6, so the first bin is 100 and the last is 4.
    const float lo = re[0] + im[0];
    const float hi = re[0] - im[0];
    o[0] = lo * lo;
    o[a] = hi * hi;
    if (n >= 4) {
      for (uint32_t k = 1; k < a; ++k) {
        // Bins k and a - k together yield the even-sample spectrum and the odd-sample spectrum (d,
        // e); the odd one is rotated by k/n of a turn before they are added.
        const float u = re[k], v = re[a - k], w = im[k], z = im[a - k];
        const float cs = plan.cos[k], sn = plan.sin[k];
        const float d = (w + z) * 0.5f;
        const float e = (u - v) * -0.5f;
        const float xr = (u + v) * 0.5f + (cs * d + e * sn);
        const float yi = (w - z) * 0.5f + (cs * e - sn * d);
        o[k] = xr * xr + yi * yi;
      }
    }
  }
}

void filterbank(float* out, const float* in, uint32_t rows, size_t in_stride, uint32_t filters,
                const float* weights, const uint64_t* offsets, const uint32_t* first,
                const uint32_t* length) {
  for (uint32_t i = 0; i < rows; ++i) {
    const float* x = in + i * in_stride;
    for (uint32_t f = 0; f < filters; ++f) {
      // Each filter stores just its own run of weights, applied from column first[f]; a length of
      // 0 gives 0.
      const float* w = weights + offsets[f];
      const float* xs = x + first[f];
      float acc = 0.0f;
      for (uint32_t t = 0; t < length[f]; ++t) acc = std::fma(w[t], xs[t], acc);
      out[size_t(i) * filters + f] = acc;
    }
  }
}

}  // namespace zelvor::ref
