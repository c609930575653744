/*
 * Checks the engine's encoder against a slow reference in double arithmetic, and its behaviour
 * across thread counts and calibration. reference_encoder reads the same weights as the engine and
 * repeats the stages in order: subsampling, position table, then the layers. run_engine takes the
 * engine's path through a recognizer and copies the results out for comparison. Random features
 * come from fixed seeds.
 */
#include "engine/asr/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/asr/recognizer_state.h"
#include "engine/model/model.h"
#include "engine/platform/thread_pool.h"
#include "tiny_model.h"

namespace zelvor {
namespace {

using Mat = std::vector<double>;  // row-major

// Undoes the tiled storage as well as the quantization, giving the row-major layout that times
// indexes. The scale belongs to the row: a stored 127 in a row of scale 0.5 becomes 63.5.
Mat dequantize(const Q8Matrix& m) {
  Mat out(size_t(m.rows) * m.cols);
  for (uint32_t r = 0; r < m.rows; ++r) {
    for (uint32_t q = 0; q < m.cols; ++q) {
      out[size_t(r) * m.cols + q] = double(m.data[q8_tiled_offset(r, q, m.cols)]) * m.scales[r];
    }
  }
  return out;
}

// x (n x k) times w^T (w: rows x k) plus bias.
Mat times(const Mat& x, size_t n, size_t k, const Q8Matrix& q, const float* bias = nullptr) {
  const Mat w = dequantize(q);
  Mat out(n * q.rows, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < q.rows; ++j) {
      double s = bias ? bias[j] : 0.0;
      for (size_t c = 0; c < k; ++c) s += x[i * k + c] * w[j * k + c];
      out[i * q.rows + j] = s;
    }
  }
  return out;
}

// Normalises each row by itself. The variance divides by d, not d - 1, and a positive eps under
// the root lets a constant row come out as b instead of dividing by zero.
Mat layer_norm(const Mat& x, size_t n, size_t d, const float* g, const float* b, double eps) {
  Mat out(x.size());
  for (size_t i = 0; i < n; ++i) {
    double mean = 0, var = 0;
    for (size_t j = 0; j < d; ++j) mean += x[i * d + j];
    mean /= double(d);
    for (size_t j = 0; j < d; ++j) var += (x[i * d + j] - mean) * (x[i * d + j] - mean);
    var /= double(d);
    for (size_t j = 0; j < d; ++j) {
      out[i * d + j] = (x[i * d + j] - mean) / std::sqrt(var + eps) * g[j] + b[j];
    }
  }
  return out;
}

double sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

// 3x3 stride-2 convolution with padding 1 to ch channels; one input channel unless depthwise.
Mat conv(const Mat& in, size_t rows, size_t cols, size_t ch, bool depthwise, const float* w,
         const float* b, bool relu, size_t* out_rows, size_t* out_cols) {
  // Halving rounds up: 203 rows give 102, and a single row stays one.
  const size_t orow = (rows + 1) / 2, ocol = (cols + 1) / 2;
  Mat out(orow * ocol * ch);
  for (size_t i = 0; i < orow; ++i) {
    for (size_t j = 0; j < ocol; ++j) {
      for (size_t k = 0; k < ch; ++k) {
        double s = b[k];
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const long r = long(2 * i) + dr, c = long(2 * j) + dc;
            // The padding is zero, so a position outside the input adds nothing; at i = 0 this
            // drops the kernel row dr = -1.
            if (r < 0 || c < 0 || r >= long(rows) || c >= long(cols)) continue;
            // Channels are the innermost index. Depthwise, output channel k reads input channel k
            // alone; otherwise all ch kernels read the same single plane.
            const double v = depthwise ? in[(size_t(r) * cols + size_t(c)) * ch + k]
                                       : in[size_t(r) * cols + size_t(c)];
            s += v * w[k * 9 + size_t(dr + 1) * 3 + size_t(dc + 1)];
          }
        }
        out[(i * ocol + j) * ch + k] = relu ? std::max(s, 0.0) : s;
      }
    }
  }
  *out_rows = orow;
  *out_cols = ocol;
  return out;
}

// The encoder in plain double arithmetic from dequantized weights.
Mat reference_encoder(const RecognizerWeights& w, const std::vector<float>& features, size_t T,
                      size_t M) {
  const size_t C = w.sub_channels, D = w.d_model, F = w.ff_dim, H = w.n_heads, A = D / H;
  const size_t K = w.conv_kernel;
  size_t r1, c1, r2, c2, r3, c3;
  Mat x0(features.begin(), features.end());
  Mat a = conv(x0, T, M, C, false, w.sub_conv0_w, w.sub_conv0_b, true, &r1, &c1);
  Mat b = conv(a, r1, c1, C, true, w.sub_dw1_w, w.sub_dw1_b, false, &r2, &c2);
  b = times(b, r2 * c2, C, w.sub_pw1, w.sub_pw1_b);
  for (double& v : b) v = std::max(v, 0.0);
  Mat c = conv(b, r2, c2, C, true, w.sub_dw2_w, w.sub_dw2_b, false, &r3, &c3);
  c = times(c, r3 * c3, C, w.sub_pw2, w.sub_pw2_b);
  for (double& v : c) v = std::max(v, 0.0);
  const size_t t8 = r3;
  // The c3 * C values of one time step lie next to each other, so they serve as one input row
  // without rearranging.
  Mat x = times(c, t8, c3 * C, w.sub_out, w.sub_out_b);
  Mat pos((2 * t8 - 1) * D);
  for (size_t i = 0; i < 2 * t8 - 1; ++i) {
    // Row i stands for distance t8 - 1 - i: with t8 = 3 the five rows are 2, 1, 0, -1, -2.
    const double r = double(long(t8) - 1 - long(i));
    for (size_t k = 0; k < D / 2; ++k) {
      pos[i * D + 2 * k] = std::sin(w.pos_freq[k] * r);
      pos[i * D + 2 * k + 1] = std::cos(w.pos_freq[k] * r);
    }
  }
  // Updates x in place through the reference capture, so the calls have to keep their place in the
  // layer. The residual is added at full weight.
  auto ff = [&](const float* g, const float* bb, const Q8Matrix& up, const Q8Matrix& down) {
    Mat h = times(layer_norm(x, t8, D, g, bb, w.ln_eps), t8, D, up);
    for (double& v : h) v = v * sigmoid(v);
    const Mat y = times(h, t8, F, down);
    for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
  };
  for (const EncoderLayerWeights& l : w.layers) {
    ff(l.ff1_norm_w, l.ff1_norm_b, l.ff1_up, l.ff1_down);
    const Mat n = layer_norm(x, t8, D, l.att_norm_w, l.att_norm_b, w.ln_eps);
    const Mat q = times(n, t8, D, l.att_q), k = times(n, t8, D, l.att_k);
    const Mat v = times(n, t8, D, l.att_v), p = times(pos, 2 * t8 - 1, D, l.att_pos);
    Mat ctx(t8 * D, 0.0);
    for (size_t h = 0; h < H; ++h) {
      for (size_t i = 0; i < t8; ++i) {
        std::vector<double> s(t8);
        double top = -1e300;
        for (size_t j = 0; j < t8; ++j) {
          double ac = 0, bd = 0;
          for (size_t e = 0; e < A; ++e) {
            const size_t col = h * A + e;
            ac += (q[i * D + col] + l.att_bias_u[col]) * k[j * D + col];
            // Query i and key j need distance i - j, which this row holds: for t8 = 3, i = 2, j =
            // 0 it is row 0, distance 2.
            bd += (q[i * D + col] + l.att_bias_v[col]) * p[(t8 - 1 - i + j) * D + col];
          }
          s[j] = (ac + bd) / std::sqrt(double(A));
          top = std::max(top, s[j]);
        }
        double sum = 0;
        // With top taken off, the largest exponent is 0, so exp cannot overflow and sum is at
        // least about 1; the quotients stay the same.
        for (double& e : s) sum += (e = std::exp(e - top));
        for (size_t j = 0; j < t8; ++j) {
          for (size_t e = 0; e < A; ++e) ctx[i * D + h * A + e] += s[j] / sum * v[j * D + h * A + e];
        }
      }
    }
    const Mat o = times(ctx, t8, D, l.att_o);
    for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
    const Mat g = times(layer_norm(x, t8, D, l.conv_norm_w, l.conv_norm_b, w.ln_eps), t8, D,
                        l.conv_pw1);
    Mat u(t8 * D);
    for (size_t i = 0; i < t8; ++i) {
      // The product has 2 * D columns: the first D carry values, and the second D, through the
      // sigmoid, scale them.
      for (size_t j = 0; j < D; ++j) u[i * D + j] = g[i * 2 * D + j] * sigmoid(g[i * 2 * D + D + j]);
    }
    Mat dw(t8 * D);
    for (size_t t = 0; t < t8; ++t) {
      for (size_t j = 0; j < D; ++j) {
        double s = l.conv_dw_b[j];
        for (size_t e = 0; e < K; ++e) {
          // The kernel is centred on t: K = 5 covers t - 2 to t + 2. Frames outside the window
          // count as zero, and src is signed to tell positions before frame 0.
          const long src = long(t) - long(K / 2) + long(e);
          if (src >= 0 && src < long(t8)) s += l.conv_dw[j * K + e] * u[size_t(src) * D + j];
        }
        dw[t * D + j] = s * sigmoid(s);
      }
    }
    const Mat y = times(dw, t8, D, l.conv_pw2);
    for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
    ff(l.ff2_norm_w, l.ff2_norm_b, l.ff2_up, l.ff2_down);
    // Replaces x rather than adding to it, so the next layer, or the caller, gets normalised rows.
    x = layer_norm(x, t8, D, l.out_norm_w, l.out_norm_b, w.ln_eps);
  }
  return x;
}

struct Encoded {
  uint32_t t8 = 0;
  std::vector<float> x, enc;
};

// The area is reserved for T frames before features are written into it, and encoder_run comes
// before encoder_project, which needs the t8 it returns. Both outputs are copied before the
// recognizer that holds the area is deleted.
Encoded run_engine(const Model* model, int threads, const std::vector<float>& features,
                   uint32_t T) {
  Recognizer* r = recognizer_make(model, threads);
  Encoded e;
  EXPECT_TRUE(area_reserve(r->area, *r->features, *r->weights, T, threads));
  std::copy(features.begin(), features.end(), r->area.features);
  e.t8 = encoder_run(*r, T);
  const size_t D = r->weights->d_model, J = r->weights->joint_hidden;
  e.x.assign(r->area.x, r->area.x + e.t8 * D);
  encoder_project(*r, e.t8, r->area.enc[0]);
  e.enc.assign(r->area.enc[0], r->area.enc[0] + e.t8 * J);
  delete r;
  return e;
}

std::vector<float> random_features(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0, 1);
  std::vector<float> f(n);
  for (float& v : f) v = g(rng);
  return f;
}

TEST(Encoder, AgreesWithPlainFloatMathematics) {
  auto model = test::tiny_model(3);
  const uint32_t T = 203, M = model->features.n_mels;
  const std::vector<float> f = random_features(size_t(T) * M, 4);
  const Encoded e = run_engine(model.get(), 2, f, T);
  // Three halvings that round up: 203, 102, 51, 26.
  ASSERT_EQ(e.t8, 26u);
  const Mat ref = reference_encoder(*model->recognizer, f, T, M);
  ASSERT_EQ(ref.size(), e.x.size());
  double worst = 0, sum = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double d = std::fabs(ref[i] - double(e.x[i]));
    worst = std::max(worst, d);
    sum += d;
  }
  // Every product quantizes its input to 8 bits per block of 32 (a step of 1/127 of the
  // block's largest magnitude, so up to 0.4% of it per element). Through the subsampling, two
  // layers and their normalisations this leaves errors of a few percent of the unit-variance
  // output; a wrong index, sign or missing term gives errors of order 1.
  RecordProperty("worst", std::to_string(worst));
  RecordProperty("mean", std::to_string(sum / double(ref.size())));
  EXPECT_LT(worst, 0.1) << "mean " << sum / double(ref.size());
  EXPECT_LT(sum / double(ref.size()), 0.02);
}

TEST(Encoder, SameBitsForEveryThreadCount) {
  auto model = test::tiny_model(5);
  const uint32_t T = 517, M = model->features.n_mels;
  const std::vector<float> f = random_features(size_t(T) * M, 6);
  const Encoded one = run_engine(model.get(), 1, f, T);
  for (int threads : {2, 3, 4, 8}) {
    const Encoded e = run_engine(model.get(), threads, f, T);
    // Compared without tolerance: splitting the work differently may not change even the rounding
    // of a sum.
    EXPECT_EQ(e.x, one.x) << threads;
    EXPECT_EQ(e.enc, one.enc) << threads;
  }
}

// The smallest input: one frame stays one through the three halvings, the position table shrinks
// to distance 0, and attention has a single key of weight 1.
TEST(Encoder, OneFrame) {
  auto model = test::tiny_model(7);
  const std::vector<float> f = random_features(model->features.n_mels, 8);
  const Encoded e = run_engine(model.get(), 1, f, 1);
  EXPECT_EQ(e.t8, 1u);
  const Mat ref = reference_encoder(*model->recognizer, f, 1, model->features.n_mels);
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(ref[i], e.x[i], 0.15);
}

// encoder_run has to report 0 frames for such a model, which leaves run_engine's vectors empty,
// while recognizer_transcribe has to return -1.
TEST(Encoder, EditionWithoutCpuEncoderGivesNoFrames) {
  zvm::RecognizerShape s = test::tiny_shape();
  s.encoder_coreml = true;
  auto model = test::open_model(zvm::make_recognizer(s, 1, "coreml"));
  ASSERT_TRUE(model);
  const Encoded e = run_engine(model.get(), 1, random_features(16 * 100, 1), 100);
  EXPECT_EQ(e.t8, 0u);
  Recognizer* r = recognizer_new(model.get(), 1);
  const std::vector<float> x = test::speechlike(5, 1);
  const AudioSource src = audio_source_from_samples(x.data(), x.size());
  EXPECT_EQ(recognizer_transcribe(r, &src, nullptr, [](void*, const WindowResult*) { return 0; },
                                  nullptr),
            -1);
  recognizer_free(r);
}

// The input need not be sorted: in {4, 1, 3, 2} the middle pair is 2 and 3, hence 2.5.
TEST(Calibration, MedianOfTwoMiddleElements) {
  EXPECT_EQ(calibration_median({3, 1, 2}), 2);
  EXPECT_EQ(calibration_median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(calibration_median({5}), 5);
}

TEST(Calibration, LongWindowsOnlyAndOnlyTwice) {
  zvm::RecognizerShape s = test::tiny_shape();
  s.n_layers = 8;
  auto model = test::open_model(zvm::make_recognizer(s, 1, "eight"));
  ASSERT_TRUE(model);
  Recognizer* r = recognizer_make(model.get(), 2);
  r->second_threads = 1;
  r->calibration_left = 2;
  const uint32_t M = s.n_mels;
  ASSERT_TRUE(area_reserve(r->area, *r->features, *r->weights, 793, 2));
  const std::vector<float> f = random_features(size_t(793) * M, 2);
  std::copy(f.begin(), f.end(), r->area.features);
  // 792 frames shrink to 99 (396, 198, 99) and leave the count alone; 793 shrink to 100 (397, 199,
  // 100) and use up one calibration.
  encoder_run(*r, 792);
  EXPECT_EQ(r->calibration_left, 2);
  encoder_run(*r, 793);
  EXPECT_EQ(r->calibration_left, 1);
  const std::vector<float> before(r->area.x, r->area.x + 100);
  encoder_run(*r, 793);
  EXPECT_EQ(r->calibration_left, 0);
  // Timing decides which thread count wins, so either is accepted, but the pool's active count has
  // to agree with it.
  EXPECT_TRUE(r->threads == 1 || r->threads == 2);
  EXPECT_EQ(pool_active(r->pool), r->threads);
  // Timing changes how many threads work, never a value.
  EXPECT_EQ(std::vector<float>(r->area.x, r->area.x + 100), before);
  delete r;
  // Six layers never calibrate.
  s.n_layers = 6;
  auto six = test::open_model(zvm::make_recognizer(s, 1, "six"));
  Recognizer* q = recognizer_make(six.get(), 2);
  q->second_threads = 1;
  q->calibration_left = 2;
  ASSERT_TRUE(area_reserve(q->area, *q->features, *q->weights, 793, 2));
  encoder_run(*q, 793);
  EXPECT_EQ(q->calibration_left, 2);
  delete q;
}

}  // namespace
}  // namespace zelvor
