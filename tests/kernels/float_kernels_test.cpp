/*
 * Tests the scalar approximations of exp, tanh and erf, then the activation, LSTM, layer norm and
 * softmax kernels of each runnable backend. References come from the standard library in double
 * precision, with tolerances between 3e-7 and 1e-5. Clamp limits, saturated values and some
 * softmax results are compared exactly instead. The softmax test builds its expected value from
 * exp_approx, so it relies on the clamping checked first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"

namespace zelvor {
namespace {

using test::bits_of;
using test::runnable_backends;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ExpApprox, ClampsAndStaysCloseToExp) {
  // Larger inputs act as 88, whose exponential still fits a float; exp(100) would not.
  EXPECT_EQ(bits_of(exp_approx(100.0f)), bits_of(exp_approx(88.0f)));
  // NaN ends at the lower limit, so the result is a tiny positive number and not NaN.
  EXPECT_EQ(bits_of(exp_approx(kNaN)), bits_of(exp_approx(-87.0f)));
  EXPECT_EQ(bits_of(exp_approx(-kInf)), bits_of(exp_approx(-87.0f)));
  EXPECT_TRUE(std::isfinite(exp_approx(kInf)));
  EXPECT_GT(exp_approx(-87.0f), 0.0f);
  EXPECT_EQ(exp_approx(0.0f), 1.0f);
  for (float x = -87.0f; x <= 88.0f; x += 0.37f) {
    const double want = std::exp(double(x));
    // The error is taken relative to the true value, because results run from about 1e-38 to 1e38.
    EXPECT_NEAR(exp_approx(x) / want, 1.0, 3e-7) << x;
  }
}

TEST(TanhAndErf, StayCloseToDoublePrecision) {
  for (float x = -6.0f; x <= 6.0f; x += 0.0137f) {
    EXPECT_NEAR(tanh_approx(x), std::tanh(double(x)), 3e-7) << x;
    EXPECT_NEAR(erf_approx(x), std::erf(double(x)), 3e-7) << x;
  }
  // erf(5) differs from 1 by about 1.5e-12, far less than half a float step at 1, so the correctly
  // rounded value is exactly 1.
  EXPECT_EQ(erf_approx(5.0f), 1.0f);
  EXPECT_EQ(erf_approx(-5.0f), -1.0f);
  EXPECT_EQ(tanh_approx(-30.0f), -1.0f);
}

TEST(Activations, MatchDoublePrecisionFormulas) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(3);
    // An odd count leaves a remainder for kernels that work on groups of values.
    std::vector<float> x = r.floats(1001, -9, 9);
    std::vector<float> g = x, s = x;
    b->entries.gelu(g.data(), g.size());
    b->entries.silu(s.data(), s.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = x[i];
      EXPECT_NEAR(g[i], 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))), 2e-6) << v;
      EXPECT_NEAR(s[i], v / (1 + std::exp(-v)), 2e-6) << v;
    }
    // glu: 2 rows of 2n inputs, strided.
    const uint32_t n = 12;
    // Each input row holds 24 values in 30, each output row 12 in 14; the fill of 5 marks the
    // gaps.
    std::vector<float> in = r.floats(2 * 30), out(2 * 14, 5.0f);
    b->entries.glu(out.data(), 14, in.data(), 30, 2, n);
    for (int i = 0; i < 2; ++i) {
      for (uint32_t j = 0; j < n; ++j) {
        // The first n values of a row are scaled by the sigmoid of the n values after them.
        const double want = in[i * 30 + j] / (1 + std::exp(-double(in[i * 30 + n + j])));
        EXPECT_NEAR(out[i * 14 + j], want, 1e-6);
      }
      EXPECT_EQ(out[i * 14 + 12], 5.0f);
    }
  }
}

TEST(LstmCell, MatchesDoublePrecisionStep) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(4);
    const uint32_t n = 20;
    // Four runs of n values: the factor for the new candidate, the factor for the old cell, the
    // candidate itself and the output factor, all before their sigmoid or tanh.
    std::vector<float> gates = r.floats(4 * n, -4, 4), c = r.floats(n, -2, 2), h(n);
    // The kernel updates c in place, so the old cell has to be saved for the reference.
    const std::vector<float> c0 = c;
    b->entries.lstm_cell(h.data(), c.data(), gates.data(), n);
    auto sig = [](double v) { return 1 / (1 + std::exp(-v)); };
    for (uint32_t j = 0; j < n; ++j) {
      const double cn = sig(gates[j]) * std::tanh(double(gates[2 * n + j])) +
                        sig(gates[n + j]) * c0[j];
      EXPECT_NEAR(c[j], cn, 2e-6);
      // The output uses the new cell value, not c0.
      EXPECT_NEAR(h[j], sig(gates[3 * n + j]) * std::tanh(cn), 2e-6);
    }
  }
}

TEST(LayerNorm, MatchesDoublePrecision) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(5);
    const uint32_t n = 80, rows = 3;
    std::vector<float> in = r.floats(rows * 90, -3, 5), gain = r.floats(n), bias = r.floats(n);
    std::vector<float> out(rows * 85);
    b->entries.layer_norm(out.data(), 85, in.data(), 90, rows, n, gain.data(), bias.data(), 1e-5f);
    for (uint32_t i = 0; i < rows; ++i) {
      double mean = 0, var = 0;
      for (uint32_t j = 0; j < n; ++j) mean += in[i * 90 + j];
      mean /= n;
      for (uint32_t j = 0; j < n; ++j) var += (in[i * 90 + j] - mean) * (in[i * 90 + j] - mean);
      // The variance is divided by n, not n - 1, and epsilon is added under the root.
      var /= n;
      for (uint32_t j = 0; j < n; ++j) {
        const double want = bias[j] + gain[j] * (in[i * 90 + j] - mean) / std::sqrt(var + 1e-5);
        EXPECT_NEAR(out[i * 85 + j], want, 1e-5);
      }
    }
  }
}

TEST(Softmax, EqualValuesAndMinusInfinity) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    std::vector<float> row(37, 2.5f);
    b->entries.softmax(row.data(), 37, 0.3f);
    // Less the maximum, each term is exp_approx(0), exactly 1. The ones sum to 37 without
    // rounding, so equality can be demanded.
    for (float v : row) EXPECT_EQ(v, 1.0f / 37.0f);

    // The clamp turns exp(-inf) into exp_approx(-87), which is not 0.
    float two[2] = {0.0f, -kInf};
    b->entries.softmax(two, 2, 1.0f);
    const float e = exp_approx(-87.0f);
    // The total's reciprocal is multiplied in, as the exact comparison below expects. Since e is
    // about 1.6e-38, 1 + e rounds to 1 and the result is e itself.
    const float q = 1.0f / (1.0f + e);
    EXPECT_EQ(two[1], q * e);
    EXPECT_GT(two[1], 0.0f);

    test::Random r(6);
    std::vector<float> x = r.floats(50, -20, 20), y = x;
    b->entries.softmax(y.data(), 50, 0.5f);
    double m = -1e30, sum = 0;
    // The scale is applied before the maximum is taken, and subtracting the maximum keeps each
    // exponent at or below 0.
    for (float v : x) m = std::max(m, 0.5 * v);
    for (float v : x) sum += std::exp(0.5 * v - m);
    for (int j = 0; j < 50; ++j) EXPECT_NEAR(y[j], std::exp(0.5 * x[j] - m) / sum, 1e-6);
    b->entries.softmax(nullptr, 0, 1.0f);  // nothing to do, nothing touched
  }
}

}  // namespace
}  // namespace zelvor
