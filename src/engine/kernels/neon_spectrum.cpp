// Power spectrum and filterbank of the ARM64 builds. The FFT's butterflies run four at a time
// (within a group once it has at least 4, across groups in the first two stages), as does the
// final split of the packed real transform; the filterbank runs four frames at a time, each
// lane keeping the reference's chain of fused multiply-adds.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon {

namespace {

// Lane c = x[c x step].
inline float32x4_t gather4(const float* x, size_t step) {
  // Lane c comes from element c x step, so the largest index read is 3 x step. The four scalars
  // pass through a stack array because NEON has no gather load.
  const float v[4] = {x[0], x[step], x[2 * step], x[3 * step]};
  return vld1q_f32(v);
}

inline float32x4_t reversed(float32x4_t x) {
  // REV64 swaps lanes inside each half, (0,1,2,3) to (1,0,3,2), and EXT by 2 then swaps the
  // halves, giving (3,2,1,0).
  const float32x4_t r = vrev64q_f32(x);
  return vextq_f32(r, r, 2);
}

// One butterfly, lane by lane: (u, v) becomes (u + t, u - t) with t = v times the twiddle.
inline void butterfly(float32x4_t& ur, float32x4_t& ui, float32x4_t& vr, float32x4_t& vi,
                      float32x4_t cs, float32x4_t sn) {
  // This is v times (cs - i sn), the conjugate of the table's pair. Both parts of t are formed
  // before anything is overwritten, and v is written before u because it needs the old u.
  const float32x4_t tr = vaddq_f32(vmulq_f32(cs, vr), vmulq_f32(sn, vi));
  const float32x4_t ti = vsubq_f32(vmulq_f32(cs, vi), vmulq_f32(sn, vr));
  vr = vsubq_f32(ur, tr);
  vi = vsubq_f32(ui, ti);
  ur = vaddq_f32(ur, tr);
  ui = vaddq_f32(ui, ti);
}

// The butterflies of group size m (a power of two, at most a), as the reference orders them.
void stage(float* re, float* im, uint32_t a, uint32_t n, uint32_t m, const FftPlan& plan) {
  // The twiddle tables are laid out for the full length n, so butterfly j of a group of m uses
  // entry j x n / m. With n = 512 and m = 8 the stride is 64 and the entries are 0, 64, 128 and
  // 192.
  const uint32_t half = m / 2, stride = n / m;
  if (m == 2 && a >= 8) {  // one butterfly per group: pairs of neighbours, four groups at once
    const float32x4_t cs = vdupq_n_f32(plan.cos[0]), sn = vdupq_n_f32(plan.sin[0]);
    for (uint32_t g = 0; g < a; g += 8) {
      // LD2 puts the even elements (u) in val[0] and the odd ones (v) in val[1]; ST2 interleaves
      // them again. As a is a power of two and at least 8, steps of 8 end exactly at a.
      float32x4x2_t r = vld2q_f32(re + g), i = vld2q_f32(im + g);
      butterfly(r.val[0], i.val[0], r.val[1], i.val[1], cs, sn);
      vst2q_f32(re + g, r);
      vst2q_f32(im + g, i);
    }
    return;
  }
  if (m == 4 && a >= 8) {  // two butterflies per group, two groups at once
    const float tw_c[4] = {plan.cos[0], plan.cos[stride], plan.cos[0], plan.cos[stride]};
    const float tw_s[4] = {plan.sin[0], plan.sin[stride], plan.sin[0], plan.sin[stride]};
    const float32x4_t cs = vld1q_f32(tw_c), sn = vld1q_f32(tw_s);
    for (uint32_t g = 0; g < a; g += 8) {
      // The 64-bit view only moves pairs of floats; no double arithmetic happens. Eight values u0
      // u1 v0 v1 | u0' u1' v0' v1' become u0 u1 u0' u1' and v0 v1 v0' v1', matching the repeated
      // twiddle pair. The 64-bit zips below undo this.
      float64x2_t r0 = vreinterpretq_f64_f32(vld1q_f32(re + g));
      float64x2_t r1 = vreinterpretq_f64_f32(vld1q_f32(re + g + 4));
      float64x2_t i0 = vreinterpretq_f64_f32(vld1q_f32(im + g));
      float64x2_t i1 = vreinterpretq_f64_f32(vld1q_f32(im + g + 4));
      float32x4_t ur = vreinterpretq_f32_f64(vuzp1q_f64(r0, r1));
      float32x4_t vr = vreinterpretq_f32_f64(vuzp2q_f64(r0, r1));
      float32x4_t ui = vreinterpretq_f32_f64(vuzp1q_f64(i0, i1));
      float32x4_t vi = vreinterpretq_f32_f64(vuzp2q_f64(i0, i1));
      butterfly(ur, ui, vr, vi, cs, sn);
      r0 = vreinterpretq_f64_f32(ur);
      r1 = vreinterpretq_f64_f32(vr);
      i0 = vreinterpretq_f64_f32(ui);
      i1 = vreinterpretq_f64_f32(vi);
      vst1q_f32(re + g, vreinterpretq_f32_f64(vzip1q_f64(r0, r1)));
      vst1q_f32(re + g + 4, vreinterpretq_f32_f64(vzip2q_f64(r0, r1)));
      vst1q_f32(im + g, vreinterpretq_f32_f64(vzip1q_f64(i0, i1)));
      vst1q_f32(im + g + 4, vreinterpretq_f32_f64(vzip2q_f64(i0, i1)));
    }
    return;
  }
  for (uint32_t g = 0; g < a; g += m) {
    uint32_t j = 0;
    for (; j + 4 <= half; j += 4) {
      const float32x4_t cs = stride == 1 ? vld1q_f32(plan.cos + j)
                                         : gather4(plan.cos + size_t(stride) * j, stride);
      const float32x4_t sn = stride == 1 ? vld1q_f32(plan.sin + j)
                                         : gather4(plan.sin + size_t(stride) * j, stride);
      float* u_re = re + g + j;
      float* u_im = im + g + j;
      float32x4_t ur = vld1q_f32(u_re), ui = vld1q_f32(u_im);
      float32x4_t vr = vld1q_f32(u_re + half), vi = vld1q_f32(u_im + half);
      butterfly(ur, ui, vr, vi, cs, sn);
      vst1q_f32(u_re + half, vr);
      vst1q_f32(u_im + half, vi);
      vst1q_f32(u_re, ur);
      vst1q_f32(u_im, ui);
    }
    // From m = 8 on, half is a multiple of 4 and nothing is left here. This loop does the stages
    // of 2 and 4 when a is below 8.
    for (; j < half; ++j) {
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

}  // namespace

// Packs n real samples into a = n / 2 complex ones, transforms them in place and splits the result
// into a + 1 powers per frame: n = 512 gives 257. Here a must be a power of two, and scratch must
// hold n floats, which each frame overwrites.
void power_spectrum(float* out, size_t out_stride, const float* const* frames,
                    uint32_t n_frames, const FftPlan& plan, float* scratch) {
  const uint32_t n = plan.n;
  const uint32_t a = n / 2;
  float* re = scratch;
  float* im = scratch + a;
  for (uint32_t f = 0; f < n_frames; ++f) {
    const float* x = frames[f];
    for (uint32_t i = 0; i < a; ++i) {
      // Even samples become real parts and odd samples imaginary parts. Writing through plan.order
      // puts them where the in-place stages, run in ascending group size, expect them.
      re[plan.order[i]] = plan.window[2 * i] * x[2 * i];
      im[plan.order[i]] = plan.window[2 * i + 1] * x[2 * i + 1];
    }
    for (uint32_t m = 2; m <= a; m *= 2) stage(re, im, a, n, m, plan);
    float* o = out + f * out_stride;
    // Bins 0 and a are purely real and come from element 0 alone. They stay out of the loops below
    // because their mirror index a - 0 would run past re into im.
    const float lo = re[0] + im[0];
    const float hi = re[0] - im[0];
    o[0] = lo * lo;
    o[a] = hi * hi;
    if (n < 4) continue;
    const float32x4_t half = vdupq_n_f32(0.5f), minus_half = vdupq_n_f32(-0.5f);
    uint32_t k = 1;
    for (; k + 4 <= a; k += 4) {  // bins k..k+3 pair with a-k..a-k-3
      const float32x4_t u = vld1q_f32(re + k), w = vld1q_f32(im + k);
      // The lowest mirrored index is a - k - 3, at least 1 by the loop condition. With a = 8 and k
      // = 1, elements 4..7 are loaded and reversed to 7, 6, 5, 4. Results go only to o, so
      // overlapping reads see unchanged data.
      const float32x4_t v = reversed(vld1q_f32(re + a - k - 3));
      const float32x4_t z = reversed(vld1q_f32(im + a - k - 3));
      const float32x4_t cs = vld1q_f32(plan.cos + k), sn = vld1q_f32(plan.sin + k);
      // d + i e is the spectrum of the odd samples; the half sums (u + v) / 2 and (w - z) / 2 are
      // that of the even ones. The bin is even + (cs - i sn) x odd.
      const float32x4_t d = vmulq_f32(vaddq_f32(w, z), half);
      const float32x4_t e = vmulq_f32(vsubq_f32(u, v), minus_half);
      const float32x4_t xr = vaddq_f32(vmulq_f32(vaddq_f32(u, v), half),
                                       vaddq_f32(vmulq_f32(cs, d), vmulq_f32(e, sn)));
      const float32x4_t yi = vaddq_f32(vmulq_f32(vsubq_f32(w, z), half),
                                       vsubq_f32(vmulq_f32(cs, e), vmulq_f32(sn, d)));
      vst1q_f32(o + k, vaddq_f32(vmulq_f32(xr, xr), vmulq_f32(yi, yi)));
    }
    // Takes the bins short of a full vector: for a = 256, 63 vectors cover bins 1..252 and this
    // loop does 253..255.
    for (; k < a; ++k) {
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

void filterbank(float* out, const float* in, uint32_t rows, size_t in_stride, uint32_t filters,
                const float* weights, const uint64_t* offsets, const uint32_t* first,
                const uint32_t* length) {
  uint32_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    const float* x = in + i * in_stride;
    for (uint32_t f = 0; f < filters; ++f) {
      const float* w = weights + offsets[f];
      const float* xs = x + first[f];
      float32x4_t acc = vdupq_n_f32(0.0f);
      for (uint32_t t = 0; t < length[f]; ++t) {
        // Lane r holds column first[f] + t of row i + r. Lanes are never summed together, so each
        // row keeps its own chain in order of t, and a filter of length 0 yields 0.
        acc = vfmaq_n_f32(acc, gather4(xs + t, in_stride), w[t]);
      }
      float lanes[4];
      vst1q_f32(lanes, acc);
      // The four lanes belong to four output rows, so they are stored filters elements apart.
      for (int r = 0; r < 4; ++r) out[size_t(i + r) * filters + f] = lanes[r];
    }
  }
  // The last one to three rows go to the scalar version with both pointers advanced by i rows: of
  // 10 rows, 8 are done above and 2 here.
  if (i < rows) {
    ref::filterbank(out + size_t(i) * filters, in + i * in_stride, rows - i, in_stride, filters,
                    weights, offsets, first, length);
  }
}

}  // namespace zelvor::neon

#endif
