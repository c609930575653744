/*
 * Checks four kernel entries, a depthwise convolution with SiLU, a 3x3 convolution of stride 2, a
 * power spectrum and a filterbank, on each backend that runnable_backends returns. Seeded random
 * input goes through the entry and through a plain double-precision loop here, and the two must
 * agree within a small tolerance. Where a convolution may read only part of its input, the rest is
 * set to a huge value and the result must stay the same bit for bit. Strides wider than the data
 * and preset output buffers expose wrong indexing and values left unwritten.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace zelvor {
namespace {

using test::bits_of;
using test::runnable_backends;

// Works in double so that the reference's own rounding stays far below the tolerances used with
// it.
double sigmoid_d(double v) { return 1 / (1 + std::exp(-v)); }

TEST(DwconvSilu, TapsOutsideTheInputAreSkipped) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(11);
    const uint32_t t = 6, h = 3, l = 5;
    // Input frames lie 4 floats apart but have only 3 channels, so the fourth float of a frame
    // must not enter a sum.
    std::vector<float> in = r.floats(t * 4), w = r.floats(h * l), bias = r.floats(h);
    std::vector<float> out(t * 3);
    b->entries.dwconv_silu(out.data(), 3, in.data(), 4, t, h, w.data(), bias.data(), l);
    for (uint32_t f = 0; f < t; ++f) {
      for (uint32_t j = 0; j < h; ++j) {
        double acc = bias[j];
        for (uint32_t tap = 0; tap < l; ++tap) {
          // The 5 taps are centred by the offset of 2. Frame 0 wants inputs -2..2, so taps 0 and 1
          // drop out; frame 5 wants 3..7, so taps 3 and 4 do.
          const int u = int(f) - 2 + int(tap);
          if (u >= 0 && u < int(t)) acc += double(w[j * l + tap]) * in[u * 4 + j];
        }
        EXPECT_NEAR(out[f * 3 + j], acc * sigmoid_d(acc), 1e-6);
      }
    }
    // Frame 0 reads frames 0..2 only.
    std::vector<float> in2 = in;
    // Only channel 0 is changed, because out[0], the value compared below, is frame 0 of that
    // channel.
    for (uint32_t f = 3; f < t; ++f) in2[f * 4] = 1e6f;
    std::vector<float> out2(t * 3);
    b->entries.dwconv_silu(out2.data(), 3, in2.data(), 4, t, h, w.data(), bias.data(), l);
    EXPECT_EQ(bits_of(out2[0]), bits_of(out[0]));
    // No taps: SiLU of the bias.
    b->entries.dwconv_silu(out.data(), 3, in.data(), 4, t, h, w.data(), bias.data(), 0);
    // The buffer still holds the five-tap results, so a kernel that returned early without writing
    // would fail here.
    for (uint32_t f = 0; f < t; ++f) EXPECT_NEAR(out[f * 3 + 1], bias[1] * sigmoid_d(bias[1]), 1e-7);
  }
}

TEST(Conv2dS2, SevenColumnsAndWindowedInput) {
  for (const KernelBackend* b : runnable_backends()) {
    for (bool depthwise : {false, true}) {
      SCOPED_TRACE(std::string(b->name) + (depthwise ? " depthwise" : " single input"));
      test::Random r(12);
      const uint32_t rows = 5, cols = 7, ch = 3, out_cols = 4;
      // A depthwise pixel holds one value per channel. Otherwise a single input value feeds all 3
      // filters, which is why `at` ignores k then.
      const uint32_t pixel = depthwise ? ch : 1;
      std::vector<float> in = r.floats(rows * cols * pixel), w = r.floats(ch * 9),
                         bias = r.floats(ch);
      std::vector<float> out(3 * out_cols * ch, 9.0f);
      b->entries.conv2d_s2(out.data(), in.data(), 0, rows, cols, ch, depthwise, w.data(),
                           bias.data(), false, 0, 3);
      auto at = [&](int rr, int q, uint32_t k) {
        return double(in[pixel * (rr * cols + q) + (depthwise ? k : 0)]);
      };
      for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < out_cols; ++j) {
          for (uint32_t k = 0; k < ch; ++k) {
            double acc = bias[k];
            for (int dr = -1; dr <= 1; ++dr) {
              for (int dc = -1; dc <= 1; ++dc) {
                // The window is centred on (2i, 2j). Output column 3 wants input columns 5, 6 and
                // 7, and column 7 lies outside and adds nothing; output row 2 loses input row 5 in
                // the same way.
                const int rr = 2 * int(i) + dr, q = 2 * int(j) + dc;
                if (rr >= 0 && rr < int(rows) && q >= 0 && q < int(cols)) {
                  acc += at(rr, q, k) * w[k * 9 + (dr + 1) * 3 + dc + 1];
                }
              }
            }
            EXPECT_NEAR(out[(i * out_cols + j) * ch + k], acc, 1e-5);
          }
        }
      }
      // Output row 0 reads input rows 0 and 1 only.
      std::vector<float> in2 = in;
      for (uint32_t x = 2 * cols * pixel; x < in2.size(); ++x) in2[x] = 1e6f;
      std::vector<float> row0(out_cols * ch);
      b->entries.conv2d_s2(row0.data(), in2.data(), 0, rows, cols, ch, depthwise, w.data(),
                           bias.data(), false, 0, 1);
      for (size_t x = 0; x < row0.size(); ++x) EXPECT_EQ(bits_of(row0[x]), bits_of(out[x]));
      // A buffer holding rows 1..4 only gives the same row 1, and ReLU clips it.
      std::vector<float> row1(out_cols * ch);
      // Output row 1 is centred on input row 2 and needs rows 1..3. The pointer skips one row and
      // the 1 after it says which row the buffer starts at, while `rows` stays 5, the height of
      // the whole input. The closing 1, 2 ask for output row 1 alone.
      b->entries.conv2d_s2(row1.data(), in.data() + cols * pixel, 1, rows, cols, ch, depthwise,
                           w.data(), bias.data(), true, 1, 2);
      for (size_t x = 0; x < row1.size(); ++x) {
        const float v = out[out_cols * ch + x];
        // A clipped value must be positive zero, since negative zero has other bits.
        EXPECT_EQ(bits_of(row1[x]), bits_of(v > 0 ? v : 0.0f));
      }
    }
  }
}

TEST(PowerSpectrum, ConstantFrameAndTones) {
  for (const KernelBackend* b : runnable_backends()) {
    for (uint32_t n : {2u, 4u, 64u, 512u}) {
      SCOPED_TRACE(std::string(b->name) + " n " + std::to_string(n));
      test::FftTables fft(n);
      std::vector<float> frame(n, 0.5f), scratch(n), out(n / 2 + 1, -1);
      const float* frames[] = {frame.data()};
      b->entries.power_spectrum(out.data(), 0, frames, 1, fft.plan, scratch.data());
      // Bins are unscaled squared magnitudes: with a window of ones, bin 0 is (0.5 * n)^2, which
      // is 4 for n = 4, and a constant leaves nothing in the other bins.
      EXPECT_NEAR(out[0], 0.25 * n * n, 1e-3 * n);
      for (uint32_t k = 1; k <= n / 2; ++k) EXPECT_NEAR(out[k], 0, 1e-6 * n * n) << k;

      // Two frames of random values against a double-precision DFT.
      test::Random r(n);
      std::vector<float> f1 = r.floats(n), f2 = r.floats(n);
      // The window is rewritten in place after the plan was made, so the kernel has to work with
      // these values and not the earlier ones.
      for (uint32_t i = 0; i < n; ++i) fft.window[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
      // Each frame's row is two floats longer than its n / 2 + 1 bins. For n = 4 that is 3 bins in
      // a row of 5, and the second frame starts at index 5.
      std::vector<float> spectrum(2 * (n / 2 + 3));
      const float* two[] = {f1.data(), f2.data()};
      b->entries.power_spectrum(spectrum.data(), n / 2 + 3, two, 2, fft.plan, scratch.data());
      for (int fi = 0; fi < 2; ++fi) {
        const std::vector<float>& x = fi ? f2 : f1;
        for (uint32_t k = 0; k <= n / 2; ++k) {
          double re = 0, im = 0;
          for (uint32_t i = 0; i < n; ++i) {
            re += double(fft.window[i]) * x[i] * std::cos(2 * M_PI * k * i / n);
            im -= double(fft.window[i]) * x[i] * std::sin(2 * M_PI * k * i / n);
          }
          EXPECT_NEAR(spectrum[fi * (n / 2 + 3) + k], re * re + im * im, 1e-4 * n) << k;
        }
      }
    }
  }
}

TEST(Filterbank, SumsEachFilterAndZeroLengthGivesZero) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(13);
    const uint32_t rows = 3, stride = 40, filters = 4;
    std::vector<float> in = r.floats(rows * stride, 0, 10), w = r.floats(30, 0, 1);
    // Weights are packed end to end: filter 1 applies weights 7..19 to columns 5..17, overlapping
    // filter 0 on columns 5 and 6. Filter 2 has no weights, so it shares offset 7 with filter 1.
    const uint64_t offsets[] = {0, 7, 7, 20};
    const uint32_t first[] = {0, 5, 39, 20};
    const uint32_t length[] = {7, 13, 0, 10};
    std::vector<float> out(rows * filters, -1);
    b->entries.filterbank(out.data(), in.data(), rows, stride, filters, w.data(), offsets, first,
                          length);
    for (uint32_t i = 0; i < rows; ++i) {
      for (uint32_t f = 0; f < filters; ++f) {
        double want = 0;
        for (uint32_t t = 0; t < length[f]; ++t) {
          want += double(w[offsets[f] + t]) * in[i * stride + first[f] + t];
        }
        EXPECT_NEAR(out[i * filters + f], want, 1e-4);
      }
      // The buffer was preset to -1, so an empty filter has to be written, and with positive zero
      // exactly.
      EXPECT_EQ(bits_of(out[i * filters + 2]), 0u);
    }
  }
}

}  // namespace
}  // namespace zelvor
