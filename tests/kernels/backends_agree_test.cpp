// Every build of the kernels this processor runs gives the reference's bits, over many shapes.
#include <gtest/gtest.h>

#include <cfenv>

#include "engine/kernels/ref.h"
#include "fixtures.h"

namespace zelvor {
namespace {

using test::bits_of;

// The reference is left out by its address, since comparing it with itself would prove nothing.
// Where no other build can run the list is empty, and the tests that loop over it pass without
// comparing anything.
std::vector<const KernelBackend*> optimised() {
  std::vector<const KernelBackend*> out;
  for (const KernelBackend* b : test::runnable_backends()) {
    if (b != &kRefBackend) out.push_back(b);
  }
  return out;
}

// Comparing bits is stricter than comparing floats: +0 and -0 differ here, and a NaN matches only
// a NaN with the same bits. A failed ASSERT leaves just this helper, at the first difference, so
// the calling test goes on with its next comparison.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "at " << i << ": " << got[i] << " vs "
                                                 << want[i];
  }
}

// Float inputs with the awkward values mixed in.
std::vector<float> awkward(test::Random& r, size_t n, float range) {
  // Every seventh value is replaced, in a cycle of eight: index 0 gets 0.0, index 7 gets -0.0,
  // index 49 gets -90 and index 56 starts again. As 7 shares no factor with 4, 8 or 16, the
  // special values move through all the lanes of a vector. They ignore `range`, and an input
  // shorter than 50 values does not get all eight.
  std::vector<float> v = r.floats(n, -range, range);
  const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 100.0f, -100.0f, 88.5f, -90.0f};
  for (size_t i = 0; i < n; i += 7) v[i] = specials[(i / 7) % 8];
  return v;
}

TEST(BackendsAgree, MatmulQ8) {
  // `n` counts the outputs and `cols` the inputs of each row; `block` is the number of activations
  // under one scale. It may be as small as 4, or larger than the row, as with 16 columns and a
  // block of 32.
  struct Case {
    uint32_t rows, n, cols, block;
  } cases[] = {
      {1, 16, 32, 32},     {3, 48, 64, 64},      {4, 32, 96, 32},     {5, 80, 1024, 32},
      {7, 16, 16384, 32},  {13, 2048, 64, 64},   {130, 64, 256, 32},  {300, 48, 1024, 32},
      {2, 640, 640, 640},  {9, 32, 2048, 2048},  {6, 32, 96, 4},      {3, 16, 16, 32},
      {17, 96, 4096, 64},  {1, 4096, 1024, 1024}, {11, 48, 288, 96}, {3, 32, 36, 36},
      // Long rows into at most 64 outputs: column slices, one and two passes of 48 rows.
      {3, 64, 2048, 32},   {50, 64, 2048, 64},
      // Chunks of 64 rows for the SMMLA builds; the last, of 3 rows, is not repacked.
      {67, 16, 16384, 64},
  };
  for (const KernelBackend* b : optimised()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b->name) + " rows " + std::to_string(c.rows) + " n " +
                   std::to_string(c.n) + " cols " + std::to_string(c.cols) + " block " +
                   std::to_string(c.block));
      test::Random r(c.rows * 7 + c.n + c.cols);
      test::Weights w(r, c.n, c.cols);
      // Extremes: the -128 weight and +-127 activations everywhere in one row each.
      for (uint32_t q = 0; q < c.cols; ++q) w.plain[q] = -128;
      // The kernels are given only the tiled weights, so these must be made again from `plain`
      // after the change above; otherwise the -128 row would never reach them.
      q8_tile(w.tiled.data(), w.plain.data(), c.n, c.cols);
      test::Activations a(r, c.rows, c.cols, c.block);
      // This fills activation row 0 with -127 in even columns and 127 in odd ones. Against the
      // -128 weights, neighbouring products are 16256 and -16256, the largest sizes these value
      // ranges allow.
      for (uint32_t q = 0; q < c.cols; ++q) a.data[q] = q % 2 ? 127 : -127;
      std::vector<float> bias = r.floats(c.n);
      // Mode 0 has no bias and overwrites the output, mode 1 adds a bias, and mode 2 adds a bias
      // and accumulates onto what the output held.
      for (int mode = 0; mode < 3; ++mode) {
        const float* bp = mode >= 1 ? bias.data() : nullptr;
        const bool acc = mode == 2;
        // Both outputs start from the same random values. Accumulating needs that for a fair
        // comparison, and when overwriting, an element the backend forgets keeps its random value
        // and differs from the reference.
        std::vector<float> want = r.floats(size_t(c.rows) * c.n), got = want;
        ref::matmul_q8(want.data(), c.n, w.tiled.data(), w.scales.data(), bp, c.n, a.rows, acc);
        b->entries.matmul_q8(got.data(), c.n, w.tiled.data(), w.scales.data(), bp, c.n, a.rows,
                             acc);
        expect_same_bits(got, want);
      }
    }
  }
}

// Rounding downwards the SMMLA builds leave their float-bias conversion (12582912 - 12582912 is
// -0 there), so an all-zero activation row still gives +0 as the reference does.
TEST(BackendsAgree, MatmulQ8RoundingDownwards) {
  // The destructor puts rounding to nearest back when the scope closes, so the changed mode cannot
  // leak into later cases or tests.
  struct RoundingMode {
    RoundingMode() { std::fesetround(FE_DOWNWARD); }
    ~RoundingMode() { std::fesetround(FE_TONEAREST); }
  };
  for (const KernelBackend* b : optimised()) {
    for (uint32_t block : {32u, 64u}) {
      SCOPED_TRACE(std::string(b->name) + " block " + std::to_string(block));
      test::Random r(block);
      const uint32_t rows = 8, n = 32, cols = 256;
      test::Weights w(r, n, cols);
      test::Activations a(r, rows, cols, block);
      // Only row 5 is cleared, so the zero row is computed among ordinary rows instead of alone.
      for (uint32_t q = 0; q < cols; ++q) a.data[size_t(5) * cols + q] = 0;
      std::vector<float> want(rows * n), got(rows * n);
      {
        // The reference runs inside this scope as well, because its own results depend on the
        // rounding mode. The inputs are made before the scope and the comparison comes after it,
        // both with normal rounding.
        RoundingMode down;
        ref::matmul_q8(want.data(), n, w.tiled.data(), w.scales.data(), nullptr, n, a.rows,
                       false);
        b->entries.matmul_q8(got.data(), n, w.tiled.data(), w.scales.data(), nullptr, n, a.rows,
                             false);
      }
      expect_same_bits(got, want);
    }
  }
}

TEST(BackendsAgree, QuantizeQ8) {
  struct Case {
    uint32_t block, cols;
  } cases[] = {{16, 192}, {32, 192}, {64, 192}, {96, 192}, {8, 192},
               // Runs of sixteen blocks of 32 and a rest; the special values fall in the run.
               {32, 640}};
  for (const KernelBackend* b : optimised()) {
    for (const Case& c : cases) {
      // The source rows are 8 floats further apart than they are wide, so a kernel that took
      // `cols` for the stride would read the wrong values from the second row on.
      const uint32_t block = c.block, cols = c.cols, stride = cols + 8;
      SCOPED_TRACE(std::string(b->name) + " block " + std::to_string(block) + " cols " +
                   std::to_string(cols));
      test::Random r(block + cols);
      const uint32_t rows = 5;
      std::vector<float> src = awkward(r, rows * stride, 3);
      src[3] = NAN;
      // With the NaN in row 0, this infinity lies in row 1 at column 70, which is block 2 for
      // blocks of 32 and block 0 for blocks of 96. Row 2 then gets a first block made wholly of
      // 1e-38, a subnormal float; 127 divided by it is about 1.3e40, past the largest float.
      src[stride + 70] = INFINITY;
      for (uint32_t j = 0; j < block && j < cols; ++j) src[2 * stride + j] = 1e-38f;
      std::vector<int8_t> q1(rows * cols, 5), q2(rows * cols, 5);
      // There is one scale per block: 5 rows of 192 columns in blocks of 32 make 5 * 6 = 30. The
      // block therefore has to divide `cols` in each case.
      std::vector<float> s1(rows * cols / block, 3), s2 = s1;
      ref::quantize_q8(Q8Rows{q1.data(), s1.data(), cols, block, rows}, src.data(), stride);
      b->entries.quantize_q8(Q8Rows{q2.data(), s2.data(), cols, block, rows}, src.data(), stride);
      EXPECT_EQ(q1, q2);
      expect_same_bits(s2, s1);
    }
  }
}

TEST(BackendsAgree, MatmulF32) {
  // `m` counts the rows, `n` the outputs and `k` the inputs. The case with m = 0 has an empty
  // output, while its input and addend still hold one row.
  struct Case {
    uint32_t m, n, k;
    bool addend, relu;
  } cases[] = {{1, 16, 1, false, false}, {5, 48, 33, true, false}, {9, 64, 200, true, true},
               {4, 40, 7, false, true},  {0, 16, 4, false, false},
               // Whole tiles of rows and of panel pairs, then the odd panel and the last rows.
               {19, 80, 130, true, true}};
  for (const KernelBackend* b : optimised()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b->name) + " m " + std::to_string(c.m));
      test::Random r(c.m + c.k);
      const size_t s = c.k + 3;
      // Weights lie in panels of 16 outputs, and `s` leaves three unused places per panel beyond
      // the `k` inputs. For n = 80 and k = 130 that is 5 panels of 16 * 133 = 2128 floats.
      std::vector<float> panels = awkward(r, (c.n / 16) * 16 * s, 2);
      std::vector<float> in = awkward(r, size_t(c.m + 1) * (c.k + 1), 2);
      std::vector<float> add = r.floats(size_t(c.m + 1) * (c.n + 2));
      // Output rows are n + 5 apart and filled with 7 beforehand. The gaps are compared too, so a
      // vector store that runs past the end of a row is noticed.
      std::vector<float> want(size_t(c.m) * (c.n + 5), 7), got = want;
      ref::matmul_f32(want.data(), c.n + 5, panels.data(), s, c.n, c.k, in.data(), c.k + 1, c.m,
                      c.addend ? add.data() : nullptr, c.n + 2, c.relu);
      b->entries.matmul_f32(got.data(), c.n + 5, panels.data(), s, c.n, c.k, in.data(), c.k + 1,
                            c.m, c.addend ? add.data() : nullptr, c.n + 2, c.relu);
      expect_same_bits(got, want);
    }
  }
}

TEST(BackendsAgree, RowAndElementwiseKernels) {
  for (const KernelBackend* b : optimised()) {
    for (uint32_t n : {1u, 7u, 16u, 33u, 80u, 1024u}) {
      SCOPED_TRACE(std::string(b->name) + " n " + std::to_string(n));
      test::Random r(n);
      const uint32_t rows = 3;
      // One input serves several kernels: glu reads two halves of n values from each row, while
      // layer_norm takes only the first n. The 3 spare floats make the row starts uneven.
      std::vector<float> in = awkward(r, rows * (2 * n + 3), 12);
      std::vector<float> gain = r.floats(n), bias = r.floats(n);
      std::vector<float> want(rows * (n + 1), 1), got = want;
      ref::layer_norm(want.data(), n + 1, in.data(), 2 * n + 3, rows, n, gain.data(), bias.data(),
                      1e-5f);
      b->entries.layer_norm(got.data(), n + 1, in.data(), 2 * n + 3, rows, n, gain.data(),
                            bias.data(), 1e-5f);
      expect_same_bits(got, want);

      // softmax works in place, so each side gets its own copy of the first n values.
      std::vector<float> sw(in.begin(), in.begin() + n), sg = sw;
      ref::softmax(sw.data(), n, 0.125f);
      b->entries.softmax(sg.data(), n, 0.125f);
      expect_same_bits(sg, sw);

      // gelu also works in place, here over the whole buffer with its gaps, so the lengths are odd
      // ones such as 3 * 5 = 15 for n = 1. silu then runs on the results of gelu, so a difference
      // in gelu can make the silu check fail as well.
      std::vector<float> gw = in, gg = in;
      ref::gelu(gw.data(), gw.size());
      b->entries.gelu(gg.data(), gg.size());
      expect_same_bits(gg, gw);
      ref::silu(gw.data(), gw.size());
      b->entries.silu(gg.data(), gg.size());
      expect_same_bits(gg, gw);

      std::vector<float> lw(rows * (n + 2), 4), lg = lw;
      ref::glu(lw.data(), n + 2, in.data(), 2 * n + 3, rows, n);
      b->entries.glu(lg.data(), n + 2, in.data(), 2 * n + 3, rows, n);
      expect_same_bits(lg, lw);

      // The cell takes four groups of n gate values. It writes `h` afresh but updates `c` in
      // place, so c1 and c2 must start out equal and both results are compared.
      std::vector<float> gates = awkward(r, 4 * n, 6), h1(n), h2(n);
      std::vector<float> c1 = r.floats(n, -3, 3), c2 = c1;
      ref::lstm_cell(h1.data(), c1.data(), gates.data(), n);
      b->entries.lstm_cell(h2.data(), c2.data(), gates.data(), n);
      expect_same_bits(h2, h1);
      expect_same_bits(c2, c1);
    }
  }
}

TEST(BackendsAgree, Convolutions) {
  for (const KernelBackend* b : optimised()) {
    // Channels: none, one and several vectors of 8 and the rest; 40: two of 16 and one of 8;
    // 140: two pieces of 64, a vector and the rest. Taps: even ones reach one frame less to the
    // right. Frames: fewer than half the taps, an odd count past pairs of inner frames, many.
    for (uint32_t h : {3u, 8u, 21u, 40u, 140u, 256u}) {
      for (uint32_t l : {0u, 1u, 4u, 5u, 9u, 31u}) {
        for (uint32_t t : {2u, 17u, 40u}) {
          SCOPED_TRACE(std::string(b->name) + " h " + std::to_string(h) + " l " +
                       std::to_string(l) + " t " + std::to_string(t));
          test::Random r(h * 100 + l + t);
          // The extra weight keeps the buffer from being empty when there are no taps (l = 0).
          // Input rows are h + 2 apart, whereas output rows are packed.
          std::vector<float> in = awkward(r, t * (h + 2), 3), w = r.floats(h * l + 1),
                             bias = r.floats(h);
          std::vector<float> want(t * h, 0), got = want;
          ref::dwconv_silu(want.data(), h, in.data(), h + 2, t, h, w.data(), bias.data(), l);
          b->entries.dwconv_silu(got.data(), h, in.data(), h + 2, t, h, w.data(), bias.data(),
                                 l);
          expect_same_bits(got, want);
        }
      }
    }
    // 37: whole vectors of 8 and 16, then the rest; 267: runs of 64 channels, a second block
    // of 256, the rest. 12 columns: the last output column's taps all lie inside.
    for (uint32_t ch : {8u, 11u, 37u, 267u}) {
      for (uint32_t cols : {13u, 12u}) {
        test::Random r(ch + cols);
        // With a step of 2, 9 input rows give 5 output rows, and 13 or 12 columns give 7 or 6.
        const uint32_t rows = 9, out_cols = (cols + 1) / 2;
        std::vector<float> in = awkward(r, rows * cols * ch, 2), w = r.floats(ch * 9),
                           bias = r.floats(ch);
        for (bool dw : {false, true}) {
          SCOPED_TRACE(std::string(b->name) + " conv2d channels " + std::to_string(ch) +
                       " columns " + std::to_string(cols) + (dw ? " depthwise" : ""));
          std::vector<float> want(5 * out_cols * ch), got = want;
          ref::conv2d_s2(want.data(), in.data(), 0, rows, cols, ch, dw, w.data(), bias.data(),
                         true, 0, 5);
          b->entries.conv2d_s2(got.data(), in.data(), 0, rows, cols, ch, dw, w.data(),
                               bias.data(), true, 0, 5);
          expect_same_bits(got, want);
          // Rows 2..3 from a buffer that starts at input row 3, no ReLU.
          const size_t skip = 3 * cols * (dw ? ch : 1);
          // Output row r takes input rows 2r - 1 to 2r + 1, so row 2 needs rows 3 to 5 and nothing
          // earlier. The skipped part is 3 rows of `cols` values, times `ch` only for depthwise,
          // as the other kind reads a single input channel. `rows` stays 9, since it tells the
          // height of the whole input and not of the part passed.
          std::vector<float> part_want(2 * out_cols * ch), part_got = part_want;
          ref::conv2d_s2(part_want.data(), in.data() + skip, 3, rows, cols, ch, dw, w.data(),
                         bias.data(), false, 2, 4);
          b->entries.conv2d_s2(part_got.data(), in.data() + skip, 3, rows, cols, ch, dw,
                               w.data(), bias.data(), false, 2, 4);
          expect_same_bits(part_got, part_want);
        }
      }
    }
  }
}

TEST(BackendsAgree, PowerSpectrum) {
  // Sizes below, at and past the vector builds' limits; frame counts around their lane width.
  const struct {
    uint32_t n, frames;
  } cases[] = {{8, 9}, {16, 8}, {256, 11}, {512, 1}, {512, 19}, {1024, 8}, {2048, 8}};
  for (const KernelBackend* b : optimised()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b->name) + " n " + std::to_string(c.n) + " frames " +
                   std::to_string(c.frames));
      test::FftTables fft(c.n);
      test::Random r(c.n + c.frames);
      const std::vector<float> window = r.floats(c.n, 0.0f, 1.0f);
      std::copy(window.begin(), window.end(), fft.window.begin());
      std::vector<float> samples = awkward(r, size_t(c.n) * c.frames + 3, 1.0f);
      std::vector<const float*> frames;
      // Overlapping, unaligned frames, as the feature code passes them.
      for (uint32_t f = 0; f < c.frames; ++f) frames.push_back(samples.data() + 3 + f * c.n / 2);
      // Real input of n points gives n / 2 + 1 bins, so each row has two spare floats: for n =
      // 512, 257 bins in a stride of 259. They are compared along with the bins, which shows
      // writes past the end.
      const size_t stride = c.n / 2 + 3;
      std::vector<float> want(stride * c.frames, -1.0f), got = want, scratch(c.n);
      ref::power_spectrum(want.data(), stride, frames.data(), c.frames, fft.plan, scratch.data());
      b->entries.power_spectrum(got.data(), stride, frames.data(), c.frames, fft.plan,
                                scratch.data());
      expect_same_bits(got, want);
    }
  }
}

TEST(BackendsAgree, Filterbank) {
  test::Random r(9);
  std::vector<float> weights = r.floats(300);
  // Empty, overlapping and unaligned filters; the widest reaches column 156 of 257.
  const uint64_t offsets[] = {0, 10, 40, 40, 5};
  // `offsets` point into the weights and `first` into the input row. The filter of length 150 uses
  // weights 40 to 189 on columns 7 to 156; the last one uses weights 5 to 12 on columns 149 to
  // 156, so filters share both weights and columns.
  const uint32_t first[] = {0, 3, 100, 7, 149};
  const uint32_t length[] = {10, 30, 0, 150, 8};
  for (const KernelBackend* b : optimised()) {
    // The row counts include whole groups of 8 (8 and 24) and counts that leave a remainder (13
    // and 37), besides a few rows alone.
    for (uint32_t rows : {1u, 2u, 8u, 13u, 24u, 37u}) {
      SCOPED_TRACE(std::string(b->name) + " rows " + std::to_string(rows));
      std::vector<float> in = awkward(r, size_t(rows) * 257, 10.0f);
      std::vector<float> want(size_t(rows) * 5), got(size_t(rows) * 5);
      ref::filterbank(want.data(), in.data(), rows, 257, 5, weights.data(), offsets, first,
                      length);
      b->entries.filterbank(got.data(), in.data(), rows, 257, 5, weights.data(), offsets, first,
                            length);
      expect_same_bits(got, want);
    }
  }
}

// Rows wider than the vector builds' work space take the reference code whole.
TEST(BackendsAgree, FilterbankPastTheWorkSpace) {
  test::Random r(10);
  std::vector<float> weights = r.floats(40);
  const uint64_t offsets[] = {0, 20};
  // One filter covers columns 2 to 21 and the other 4000 to 4019, near the end of the 4100
  // columns, so a result made from only the front of the row would differ.
  const uint32_t first[] = {2, 4000};
  const uint32_t length[] = {20, 20};
  const uint32_t rows = 9, stride = 4100;
  std::vector<float> in = awkward(r, size_t(rows) * stride, 10.0f);
  for (const KernelBackend* b : optimised()) {
    SCOPED_TRACE(b->name);
    std::vector<float> want(size_t(rows) * 2), got(size_t(rows) * 2);
    ref::filterbank(want.data(), in.data(), rows, stride, 2, weights.data(), offsets, first, length);
    b->entries.filterbank(got.data(), in.data(), rows, stride, 2, weights.data(), offsets, first,
                          length);
    expect_same_bits(got, want);
  }
}

}  // namespace
}  // namespace zelvor
