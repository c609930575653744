/*
 * Feeds computed tones and random samples through the audio converter and checks the 16 kHz mono
 * output for length, channel mixing and exact sample values. The order of calls is configure, then
 * feed as often as needed, with drain allowed between feeds, then take for whatever has not been
 * handed over. Feed counts frames, not single floats, so a stereo buffer of 2000 floats is 1000
 * frames. Several tests compare one feed of the whole input with many small ones, since the split
 * must not show in the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "zelvor/audio.h"

namespace zelvor {
namespace {

// Owns one converter and frees it in the destructor, so a failed ASSERT that leaves the test early
// does not leak it. Do not copy it: both copies would free the same converter.
struct Converter {
  AudioConverter* c = audio_converter_new(16000);
  ~Converter() { audio_converter_free(c); }
  // The buffer from audio_converter_take belongs to the caller, so it is copied into a vector and
  // released with std::free.
  std::vector<float> take() {
    float* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(audio_converter_take(c, &p, &n), 0);
    std::vector<float> v(p, p + n);
    std::free(p);
    return v;
  }
};

// n counts frames: the result holds n * channels interleaved floats, with the same value in every
// channel of a frame.
std::vector<float> sine(double hz, uint32_t rate, size_t n, uint32_t channels = 1) {
  std::vector<float> v(n * channels);
  for (size_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < channels; ++c) v[i * channels + c] = float(std::sin(2 * M_PI * hz * double(i) / rate));
  return v;
}

// The expected length is in x 16000 / rate, rounded up: 1000 samples at 22050 Hz make 725.6, so
// 726, and a single sample at 44100 Hz still makes one.
TEST(Converter, OutputLengthIsTheRateRatioRoundedUp) {
  struct Case {
    uint32_t rate;
    size_t in, out;
  } cases[] = {{44100, 44100, 16000}, {44100, 1, 1}, {8000, 3, 6}, {48000, 48000, 16000},
               {22050, 1000, 726}, {96000, 7, 2}, {11025, 4410, 6400}};
  for (const auto& c : cases) {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, c.rate, 1, 0), 0);
    auto in = sine(440, c.rate, c.in);
    ASSERT_EQ(audio_converter_feed(conv.c, in.data(), in.size()), 0);
    EXPECT_EQ(conv.take().size(), c.out) << c.rate << " Hz, " << c.in << " samples";
  }
}

TEST(Converter, SixteenKilohertzPassesThroughExactly) {
  Converter conv;
  ASSERT_EQ(audio_converter_configure(conv.c, 16000, 1, 0), 0);
  auto in = sine(1234.5, 16000, 100000);
  in[7] = -0.0f;
  ASSERT_EQ(audio_converter_feed(conv.c, in.data(), in.size()), 0);
  auto out = conv.take();
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
}

// Each frame has a 1 in one channel and 0 elsewhere, so the single output sample is that channel's
// weight. Running at 16000 Hz keeps resampling from changing it.
TEST(Converter, MixingWeights) {
  struct Case {
    const char* name;
    uint32_t channels, mask;
    std::vector<float> frame;
    float want;
  } cases[] = {
      {"stereo left only", 2, 0, {1, 0}, 0.5f},
      {"5.1 low frequency only", 6, 0, {0, 0, 0, 1, 0, 0}, 0.0f},
      {"5.1 mask, low frequency only", 6, 0x3F, {0, 0, 0, 1, 0, 0}, 0.0f},
      {"4 channels equal", 4, 0, {1, 0, 0, 0}, 0.25f},
      {"mask 0 low frequency only", 1, 0x8, {1}, 1.0f},  // all weights 0: equal shares
  };
  for (const auto& c : cases) {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, 16000, c.channels, c.mask), 0) << c.name;
    ASSERT_EQ(audio_converter_feed(conv.c, c.frame.data(), 1), 0);
    auto out = conv.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0], c.want) << c.name;
  }
}

// Six channels without a mask must be mixed as 5.1, whose speaker mask is 0x3F, so the same random
// frames have to give equal output both ways.
TEST(Converter, MaskOf51EqualsNoMask) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> frames(6 * 999);
  for (auto& x : frames) x = d(rng);
  std::vector<float> results[2];
  const uint32_t masks[2] = {0x3F, 0};
  for (int k = 0; k < 2; ++k) {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, 48000, 6, masks[k]), 0);
    ASSERT_EQ(audio_converter_feed(conv.c, frames.data(), 999), 0);
    results[k] = conv.take();
  }
  EXPECT_EQ(results[0], results[1]);
}

// The limits are tested from both sides: 33 channels and 1000001 Hz are refused, 32 channels and
// 1000000 Hz accepted. The last call also shows that refused settings do not spoil the converter
// for a later valid one.
TEST(Converter, RefusesWhatItCannotConvert) {
  Converter conv;
  EXPECT_EQ(audio_converter_configure(conv.c, 48000, 33, 0), -1);
  EXPECT_EQ(audio_converter_configure(conv.c, 48000, 0, 0), -1);
  EXPECT_EQ(audio_converter_configure(conv.c, 0, 2, 0), -1);
  float frame[2] = {1, 1};
  EXPECT_EQ(audio_converter_feed(conv.c, frame, 1), -1);  // still not configured
  EXPECT_EQ(audio_converter_configure(conv.c, 1000001, 2, 0), -1);
  EXPECT_EQ(audio_converter_feed(conv.c, frame, 1), -1);  // no rate converter for that rate
  EXPECT_EQ(audio_converter_configure(conv.c, 1000000, 32, 0), 0);
}

// Feeding in pieces of any size gives the same bits as feeding all at once.
TEST(Converter, StreamingDoesNotChangeTheResult) {
  // The 17 extra frames end the input inside a period of the 441:160 rate ratio, so the rounded-up
  // tail is covered too.
  auto in = sine(997, 44100, 3 * 44100 + 17, 2);
  std::vector<float> whole, pieces;
  {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, 44100, 2, 0), 0);
    ASSERT_EQ(audio_converter_feed(conv.c, in.data(), in.size() / 2), 0);
    whole = conv.take();
  }
  {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, 44100, 2, 0), 0);
    size_t frames = in.size() / 2;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 72 and so on. The position must advance by the old
    // step before the step changes, or frames would be skipped.
    for (size_t at = 0, step = 1; at < frames; at += step, step = step * 3 % 1021 + 1) {
      size_t n = std::min(step, frames - at);
      ASSERT_EQ(audio_converter_feed(conv.c, in.data() + 2 * at, n), 0);
    }
    pieces = conv.take();
  }
  EXPECT_EQ(whole, pieces);
  {
    // Draining between feeds hands over the same samples and keeps the resampler's history.
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, 44100, 2, 0), 0);
    std::vector<float> drained;
    const size_t frames = in.size() / 2;
    for (size_t at = 0, step = 1; at < frames; at += step, step = step * 5 % 997 + 1) {
      ASSERT_EQ(audio_converter_feed(conv.c, in.data() + 2 * at, std::min(step, frames - at)), 0);
      // Unlike the buffer from take, drained samples are not freed here; they are copied before
      // the converter is used again.
      const float* p = nullptr;
      size_t n = 0;
      ASSERT_EQ(audio_converter_drain(conv.c, &p, &n), 0);
      drained.insert(drained.end(), p, p + n);
    }
    const std::vector<float> rest = conv.take();
    drained.insert(drained.end(), rest.begin(), rest.end());
    EXPECT_EQ(drained, whole);
  }
  // A taken converter starts a fresh stream of the same rate.
  Converter conv;
  ASSERT_EQ(audio_converter_configure(conv.c, 44100, 2, 0), 0);
  ASSERT_EQ(audio_converter_feed(conv.c, in.data(), 1000), 0);
  // The result is dropped on purpose: if any history of these 1000 frames survived the take, the
  // next stream would differ from whole.
  conv.take();
  ASSERT_EQ(audio_converter_feed(conv.c, in.data(), in.size() / 2), 0);
  EXPECT_EQ(conv.take(), whole);
}

// Decoders hand over one codec frame at a time; whatever the piece size, rate or layout, the
// samples are those of one feed of the whole buffer.
TEST(Converter, CodecSizedPiecesGiveTheWholeBuffersBits) {
  struct Layout {
    uint32_t channels, mask;
  } layouts[] = {{1, 0}, {2, 0x3}, {6, 0x3F}};
  // 44101 shares no factor with 16000, so its ratio cannot be reduced and one period lasts a full
  // second; 44100 reduces to 441:160.
  const uint32_t rates[] = {8000, 11025, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 44101};
  // AAC, MP3, MP3 at low rates, Opus, the WAV reader's block, and sizes that fit nothing.
  const std::vector<size_t> pieces[] = {{1024}, {1152}, {576}, {960}, {4096}, {1023, 1, 1153, 333}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1, 1);
  for (uint32_t rate : rates) {
    for (const Layout& l : layouts) {
      // Two seconds and 77 frames cover more than one period even at 44101 Hz and stop in the
      // middle of another.
      const size_t frames = 2 * size_t(rate) + 77;
      std::vector<float> in(frames * l.channels);
      for (auto& x : in) x = d(rng);
      std::vector<float> whole;
      {
        Converter conv;
        ASSERT_EQ(audio_converter_configure(conv.c, rate, l.channels, l.mask), 0);
        ASSERT_EQ(audio_converter_feed(conv.c, in.data(), frames), 0);
        whole = conv.take();
      }
      ASSERT_EQ(whole.size(), (uint64_t(frames) * 16000 + rate - 1) / rate);
      for (const auto& sizes : pieces) {
        Converter conv;
        ASSERT_EQ(audio_converter_configure(conv.c, rate, l.channels, l.mask), 0);
        std::vector<float> got;
        // k cycles through the piece sizes, and the last piece is cut to the frames left.
        for (size_t at = 0, k = 0; at < frames; ++k) {
          const size_t n = std::min(sizes[k % sizes.size()], frames - at);
          ASSERT_EQ(audio_converter_feed(conv.c, in.data() + at * l.channels, n), 0);
          const float* p = nullptr;
          size_t count = 0;
          ASSERT_EQ(audio_converter_drain(conv.c, &p, &count), 0);
          got.insert(got.end(), p, p + count);
          at += n;
        }
        const std::vector<float> rest = conv.take();
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), whole.size()) << rate << " Hz, " << l.channels << " channels, pieces of " << sizes[0];
        // memcmp compares bits, so it also tells -0 from +0, which == would not.
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_EQ(std::memcmp(&got[i], &whole[i], sizeof(float)), 0)
              << rate << " Hz, " << l.channels << " channels, pieces of " << sizes[0] << ", sample " << i;
      }
    }
  }
}

// A 1 kHz tone keeps its amplitude and phase: the filter adds no delay.
TEST(Converter, SineKeepsAmplitudeAndPhase) {
  for (uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, rate, 1, 0), 0);
    auto in = sine(1000, rate, rate);
    ASSERT_EQ(audio_converter_feed(conv.c, in.data(), in.size()), 0);
    auto out = conv.take();
    ASSERT_EQ(out.size(), 16000u);
    double worst = 0;
    // The first and last 200 samples are left out because the filter there reaches beyond the
    // input. A shift of a single output sample would give errors up to about 0.39, far above the
    // bound.
    for (size_t i = 200; i < 15800; ++i)
      worst = std::max(worst, std::abs(out[i] - std::sin(2 * M_PI * 1000 * double(i) / 16000)));
    EXPECT_LT(worst, 2e-3) << rate << " Hz";
  }
}

// Every output sample is the windowed-sinc sum at its instant, computed here straight from the
// filter's definition over the whole zero-padded input: the streaming bookkeeping (history,
// periods, flush) must not change a bit.
TEST(Converter, MatchesTheFilterDefinitionExactly) {
  for (uint32_t rate : {8000u, 44100u, 22050u}) {
    // The rate ratio in lowest terms: 44100 Hz gives in_step 441 and out_step 160, so 160 outputs
    // span 441 inputs. The cutoff is then 158.4, and h, the filter's reach to each side in input
    // samples, is 6 x 441 / 158.4 = 16.7, rounded up to 17.
    const uint32_t g = std::gcd(rate, 16000u), in_step = rate / g, out_step = 16000 / g;
    const double cutoff = 0.99 * std::min(in_step, out_step), scale = cutoff / in_step;
    const uint32_t h = uint32_t(std::ceil(6.0 * in_step / cutoff));
    std::mt19937 rng(rate);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> in(5000);
    for (auto& x : in) x = d(rng);

    Converter conv;
    ASSERT_EQ(audio_converter_configure(conv.c, rate, 1, 0), 0);
    for (size_t at = 0; at < in.size(); at += 700)
      ASSERT_EQ(audio_converter_feed(conv.c, in.data() + at, std::min<size_t>(700, in.size() - at)), 0);
    auto out = conv.take();
    ASSERT_EQ(out.size(), (uint64_t(out_step) * in.size() + in_step - 1) / in_step);

    auto at = [&](int64_t k) { return k >= 0 && k < int64_t(in.size()) ? in[size_t(k)] : 0.0f; };
    for (size_t n = 0; n < out.size(); ++n) {
      // Output n lies i * in_step / out_step input samples into its period. At 44100 Hz, n = 161
      // is period 1 with i = 1, at input position 441 + 2.756.
      const uint64_t period = n / out_step, i = n % out_step;
      const double phase = double(i) / out_step;
      // p counts from h samples before the period's start. The range takes one sample more on each
      // side than the six zero crossings need, then stays within the in_step + 2h inputs around
      // the period.
      int64_t first = std::max<int64_t>(int64_t(std::floor((phase - 6.0 / cutoff) * in_step + h)) - 1, 0);
      int64_t last = std::min<int64_t>(int64_t(std::ceil((phase + 6.0 / cutoff) * in_step + h)) + 1, in_step + 2 * h - 1);
      float acc = 0.0f;
      for (int64_t p = first; p <= last; ++p) {
        double x = double(p) - double(h) - double(i) * in_step / out_step;
        // Without the clamp, the squared cosine would rise again beyond 6, where the window must
        // stay at zero.
        double y = std::clamp(scale * x, -6.0, 6.0);
        // The centre tap would divide zero by zero; the limit of the sinc there is 1.
        double sinc = y == 0 ? 1.0 : std::sin(M_PI * y) / (M_PI * y);
        double c = std::cos(M_PI * y / 12.0);
        // The weight is rounded to float first, then added with one rounding per step in ascending
        // p. Another order or a separate multiply could change the last bits and fail the exact
        // comparison.
        acc = std::fma(float(scale * sinc * c * c), at(int64_t(period * in_step) + p - h), acc);
      }
      ASSERT_EQ(out[n], acc) << rate << " Hz, output " << n;
    }
  }
}

TEST(Converter, ReconfiguringKeepsTheOldRatesTail) {
  Converter conv;
  ASSERT_EQ(audio_converter_configure(conv.c, 48000, 1, 0), 0);
  std::vector<float> ones(24000, 0.5f);
  ASSERT_EQ(audio_converter_feed(conv.c, ones.data(), ones.size()), 0);
  // Changing the rate in mid-stream closes the first part: 24000 frames at 48 kHz give 8000
  // samples, and 22050 at 44.1 kHz give 8000 more.
  ASSERT_EQ(audio_converter_configure(conv.c, 44100, 2, 0), 0);
  std::vector<float> more(2 * 22050, 0.5f);
  ASSERT_EQ(audio_converter_feed(conv.c, more.data(), 22050), 0);
  auto out = conv.take();
  ASSERT_EQ(out.size(), 16000u);
  // The 48 kHz half ends with its own samples, not with zeros or the next rate's.
  for (size_t i = 7000; i < 7990; ++i) EXPECT_NEAR(out[i], 0.5f, 2e-3) << i;
  // The filter of the first part's last sample reaches past its input, so the value may fall well
  // below 0.5, but it must not vanish.
  EXPECT_GT(out[7999], 0.2f);
}

}  // namespace
}  // namespace zelvor
