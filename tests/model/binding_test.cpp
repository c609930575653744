// Binding of params and tensors: each rule broken by a change to a valid model, with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/model/format.h"
#include "engine/model/model.h"
#include "model_fixture.h"
#include "zvm/presets.h"
#include "zvm/random_fill.h"

namespace zelvor {
namespace {

using zvm::Writer;

// Builds synthetic models in memory, changes a param, a tensor or the shape they are made from,
// and compares what opening them reports with an exact text. Two tables, one for recognizers and
// one for diarizers, feed the same parameterized test, which sends the built Writer through
// bind_message: written to a temporary file, opened, closed again. The two tests at the end open
// valid models instead and read the values computed while binding, so they hold a Model and must
// close it after their last read.
Writer tiny() { return zvm::make_recognizer(*zvm::recognizer_preset("tiny"), 7, "tiny"); }
Writer tiny_diarizer() {
  return zvm::make_diarizer(*zvm::diarizer_preset("tiny-diarizer"), 7, "tiny-diarizer");
}

// Replaces one element of an f32 tensor with `value`.
void set_element(Writer& w, const std::string& name, uint64_t index, float value) {
  // The loop returns straight after w.tensor(), so it never steps on through a list that the call
  // has just changed.
  for (const zvm::TensorEntry& t : w.tensors()) {
    if (t.name != name) continue;
    zvm::TensorEntry copy = t;
    // The new fill wraps the old one, held by value: the old one writes the whole tensor first,
    // then four bytes are overwritten, and the reverse order would lose the change. Calls on the
    // same tensor nest, so several elements can be replaced in turn. The tensor needs a callable
    // fill, and 4 * index + 4 must not exceed its size, which nothing here checks.
    copy.fill = [fill = t.fill, index, value](uint8_t* dst, uint64_t size) {
      fill(dst, size);
      std::memcpy(dst + 4 * index, &value, 4);
    };
    w.tensor(copy);
    return;
  }
  // FAIL() leaves only this function, so the caller still goes on with the unchanged model; the
  // test is marked failed either way.
  FAIL() << "no tensor " << name;
}

struct Case {
  const char* what;
  // A function rather than a Writer, so a model is built when its test runs and not while the
  // table is initialized.
  std::function<Writer()> make;
  std::string expect;
};

class Binding : public testing::TestWithParam<Case> {};

TEST_P(Binding, GivesItsMessage) {
  const Case& c = GetParam();
  EXPECT_EQ(test::bind_message(c.make()), c.expect) << c.what;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Several rows sit on the two sides of a limit: win_length 512 binds with an n_fft of 512, and 513
// is refused. The text must match to the character, so rewording a message in the binder means
// changing it here too.
const Case kRecognizerCases[] = {
    {"tiny binds", tiny, "ok"},
    {"sample rate 22050", [] { Writer w = tiny(); w.whole("sample_rate", 22050); return w; },
     "param sample_rate is not a whole number in [16000, 16000]"},
    {"no vocab param", [] { Writer w = tiny(); w.remove_param("vocab"); return w; },
     "no param vocab"},
    {"win_length equal to n_fft",
     [] {
       Writer w = tiny();
       w.whole("win_length", 512);
       // The preset's window has 400 values, so raising the param alone would leave a tensor of
       // the wrong length; both have to change together for the model to bind.
       zvm::add_values_f32(w, "mel.window", 512, 1, zvm::hann_periodic(512));
       return w;
     },
     "ok"},
    {"win_length above n_fft", [] { Writer w = tiny(); w.whole("win_length", 513); return w; },
     "param win_length is not a whole number in [1, 512]"},
    {"n_fft 1000", [] { Writer w = tiny(); w.whole("n_fft", 1000); return w; },
     "the model's shapes are not ones zelvor's kernels take"},
    {"odd conv kernel rule", [] { Writer w = tiny(); w.whole("conv_kernel", 4); return w; },
     "the model's shapes are not ones zelvor's kernels take"},
    {"preemph of kind 0", [] { Writer w = tiny(); w.whole("preemph", 0); return w; },
     "param preemph is not a number in [0, 1]"},
    {"log_guard 0", [] { Writer w = tiny(); w.real("log_guard", 0.0f); return w; },
     "param log_guard is not a number in [1e-30, 1]"},
    {"NaN norm_eps", [] { Writer w = tiny(); w.real("norm_eps", kNaN); return w; },
     "param norm_eps is not a number in [1e-30, 1]"},
    {"kind 1 where a whole number is due", [] { Writer w = tiny(); w.param("n_layers", 1, 2); return w; },
     "param n_layers is not a whole number in [1, 256]"},
    {"duration above 1000", [] { Writer w = tiny(); w.whole("dur3", 1001); return w; },
     "param dur3 is not a whole number in [0, 1000]"},
    {"extra param", [] { Writer w = tiny(); w.whole("extra", 1); return w; },
     "param extra is not one this model has"},
    {"encoder_coreml 2", [] { Writer w = tiny(); w.whole("encoder_coreml", 2); return w; },
     "param encoder_coreml is not 1"},
    {"encoder_coreml with encoder tensors",
     [] { Writer w = tiny(); w.whole("encoder_coreml", 1); return w; },
     "tensor sub.conv0.w is not part of the model"},
    {"encoder_coreml without encoder tensors",
     [] {
       // The flag is set on the shape before the model is made, so the encoder tensors are left
       // out. The row above sets only the param on a finished model, and its encoder tensors are
       // then refused.
       zvm::RecognizerShape s = *zvm::recognizer_preset("tiny");
       s.encoder_coreml = true;
       return zvm::make_recognizer(s, 7, "slim");
     },
     "ok"},
    {"q8 slot stored as f32",
     [] {
       Writer w = tiny();
       // The shape stays 64x64, so the storage type is the only difference the message can be
       // about.
       w.f32("l0.att.q", 64, 64, std::vector<float>(64 * 64, 0.0f));
       return w;
     },
     "tensor l0.att.q is f32 64x64; the model's is q8 64x64"},
    {"f32 slot stored as q8",
     [] {
       Writer w = tiny();
       // 32 * 9 = 288 bytes is the right size for q8 at one byte per element, so the entry is well
       // formed and only its type disagrees with the model.
       w.tensor({"sub.conv0.w", zvm_format::kTypeQ8, 2, 32, 9, 32 * 9, nullptr});
       return w;
     },
     "tensor sub.conv0.w is q8 32x9; the model's is f32 32x9"},
    {"vector stored with 2 dimensions",
     [] {
       Writer w = tiny();
       // The last argument stores the vector with 2 dimensions. The message prints type, rows and
       // columns but not the dimensions, which is why both halves of the expected text read the
       // same.
       w.f32("sub.conv0.b", 32, 1, std::vector<float>(32, 0.0f), 2);
       return w;
     },
     "tensor sub.conv0.b is f32 32x1; the model's is f32 32x1"},
    {"missing tensor", [] { Writer w = tiny(); w.remove_tensor("dec.embed"); return w; },
     "no tensor dec.embed"},
    {"missing scale", [] { Writer w = tiny(); w.remove_tensor("joint.enc.w.scale"); return w; },
     "no tensor joint.enc.w.scale"},
    {"NaN in mel.fb", [] { Writer w = tiny(); set_element(w, "mel.fb", 300, kNaN); return w; },
     "tensor mel.fb: element 300 is not finite"},
    {"infinite scale",
     [] { Writer w = tiny(); set_element(w, "l1.att.o.scale", 3, INFINITY); return w; },
     "tensor l1.att.o.scale: element 3 is not finite"},
    {"wrong feature twiddle",
     [] { Writer w = tiny(); set_element(w, "mel.fft.sin", 5, 0.5f); return w; },
     "the features: FFT twiddle 5 is wrong"},
    {"wrong VAD twiddle",
     [] { Writer w = tiny(); set_element(w, "vad.fft.cos", 127, 0.0f); return w; },
     "the VAD: FFT twiddle 127 is wrong"},
    {"VAD window not Hann",
     [] { Writer w = tiny(); set_element(w, "vad.stft.window", 9, 0.0f); return w; },
     "the VAD's window is not Hann at 9"},
    {"pos.freq above 1", [] { Writer w = tiny(); set_element(w, "pos.freq", 4, 1.5f); return w; },
     "pos.freq: element 4 is not in (0, 1]"},
    {"pos.freq of 0", [] { Writer w = tiny(); set_element(w, "pos.freq", 0, 0.0f); return w; },
     "pos.freq: element 0 is not in (0, 1]"},
    {"pieces against vocab",
     [] {
       // The vocab param stays at 128, so the piece count is one short of it.
       Writer w = tiny();
       w.vocabulary(zvm::make_pieces(127), ".");
       return w;
     },
     "127 pieces for a vocabulary of 128"},
    {"q8 wider than 16384 columns",
     [] {
       zvm::RecognizerShape s = *zvm::recognizer_preset("tiny");
       s.n_layers = 1;
       // 16416 is 513 x 32, so the rule of 32 columns at a time holds and only the limit of 16384,
       // which is 512 x 32, is passed.
       s.ff_dim = 16416;
       return zvm::make_recognizer(s, 7, "wide");
     },
     "tensor l0.ff1.down: a q8 matrix is 16 rows by 32 columns at a time, and at most 16384 "
     "columns"},
    {"tensor not part of the model",
     [] {
       Writer w = tiny();
       w.f32("spare", 1, 1, {0.0f});
       return w;
     },
     "tensor spare is not part of the model"},
};

INSTANTIATE_TEST_SUITE_P(Recognizer, Binding, testing::ValuesIn(kRecognizerCases));

// The cache limit for 4 speakers with 3 silence frames each is 4 x (1 + 3) = 16, so 16 binds and
// 15 does not. An upsampling of 3 fails because 1280 / 3 is not whole.
const Case kDiarizerCases[] = {
    {"tiny diarizer binds", tiny_diarizer, "ok"},
    {"cache of n_spk x (1 + sil_frames)",
     [] { Writer w = tiny_diarizer(); w.whole("cache_len", 16); return w; }, "ok"},
    {"cache below n_spk x (1 + sil_frames)",
     [] { Writer w = tiny_diarizer(); w.whole("cache_len", 15); return w; },
     "a speaker cache of 15 frames for 4 speakers and 3 silence frames each"},
    {"upsample not dividing",
     [] { Writer w = tiny_diarizer(); w.whole("upsample", 3); return w; },
     "an upsampling of 3 that does not divide 1280 samples"},
    {"stack x n_mels not a multiple of 32",
     [] { Writer w = tiny_diarizer(); w.whole("n_mels", 35); return w; },
     "the model's shapes are not ones zelvor's kernels take"},
    {"rope_theta below 2", [] { Writer w = tiny_diarizer(); w.real("rope_theta", 1.0f); return w; },
     "param rope_theta is not a number in [2, 1e+09]"},
    {"score_threshold 0",
     [] { Writer w = tiny_diarizer(); w.real("score_threshold", 0.0f); return w; },
     "param score_threshold is not a number in [1e-06, 1]"},
    {"wrong rope.freq element",
     [] { Writer w = tiny_diarizer(); set_element(w, "rope.freq", 3, 0.5f); return w; },
     "rope.freq: element 3 is not theta^(-3/8)"},
    {"rope.freq off by three steps",
     [] {
       Writer w = tiny_diarizer();
       // Element 2 of 8 is 10000^(-2/8) = 0.1, computed in double and then rounded to float.
       float want = float(std::pow(10000.0, -2.0 / 8));
       // Each nextafter moves to the adjacent float towards 1, so this is three steps above the
       // wanted value, the first distance refused; the next row shows that two steps still bind.
       float off = std::nextafter(std::nextafter(std::nextafter(want, 1.0f), 1.0f), 1.0f);
       set_element(w, "rope.freq", 2, off);
       return w;
     },
     "rope.freq: element 2 is not theta^(-2/8)"},
    {"rope.freq off by two steps",
     [] {
       Writer w = tiny_diarizer();
       float want = float(std::pow(10000.0, -2.0 / 8));
       set_element(w, "rope.freq", 2, std::nextafter(std::nextafter(want, 1.0f), 1.0f));
       return w;
     },
     "ok"},
    {"diarizer param in a diarizer only",
     [] { Writer w = tiny_diarizer(); w.real("norm_eps", 1e-5f); return w; },
     "param norm_eps is not one this model has"},
};

INSTANTIATE_TEST_SUITE_P(Diarizer, Binding, testing::ValuesIn(kDiarizerCases));

TEST(BoundModel, DerivedTables) {
  zvm::RecognizerShape s = *zvm::recognizer_preset("tiny");
  // With 1024 pieces the blank is index 1024, the first after them, and the joint has 1030
  // outputs. The next multiple of 16 is 1040, so rows and outputs differ and cannot be mixed up
  // unnoticed.
  s.vocab = 1024;
  Writer w = zvm::make_recognizer(s, 7, "derived");
  // Band 3 loses every weight: its range must be empty.
  for (uint32_t k = 0; k < 257; ++k) set_element(w, "mel.fb", 3 * 257 + k, 0.0f);
  Model* m = test::open_written(w);
  // ASSERT rather than EXPECT, because the lines below dereference m.
  ASSERT_NE(m, nullptr);
  const RecognizerWeights& r = *m->recognizer;
  EXPECT_EQ(r.joint_rows, 1040u);  // Round16(1024 + 1 + 5)
  EXPECT_EQ(r.joint_outputs, 1030u);
  EXPECT_EQ(r.blank, 1024u);
  EXPECT_EQ(r.durations[4], 4u);

  const FeatureWeights& f = m->features;
  ASSERT_EQ(f.window.size(), 512u);
  EXPECT_EQ(f.window[55], 0.0f);                  // the 400-value window starts at (512-400)/2
  EXPECT_EQ(f.window[56], f.mel_window[0]);
  EXPECT_EQ(f.window[56 + 200], f.mel_window[200]);
  // The window covers indexes 56 to 455, since 56 + 400 = 456, which leaves 56 zeros on either
  // side.
  EXPECT_EQ(f.window[456], 0.0f);
  EXPECT_EQ(f.plan.n, 512u);
  EXPECT_EQ(f.order[1], 128u);  // 8 bits reversed
  // In 8 bits, 6 is 00000110, which reversed is 01100000, or 96.
  EXPECT_EQ(f.order[6], 96u);
  // An empty band starts at 257, one past the last bin, with a count of 0.
  EXPECT_EQ(f.band_first[3], 257u);
  EXPECT_EQ(f.band_count[3], 0u);
  for (uint32_t b = 0; b < f.n_mels; ++b) {
    // For the empty band, row[first] would already be the first weight of the next band.
    if (b == 3) continue;
    const float* row = f.mel_fb + b * 257;
    uint32_t first = f.band_first[b], end = first + f.band_count[b];
    ASSERT_GT(f.band_count[b], 0u) << b;
    // Nonzero weights at both ends, together with zeros everywhere outside, prove the range is the
    // tightest one; zeros inside it are allowed.
    EXPECT_NE(row[first], 0.0f);
    EXPECT_NE(row[end - 1], 0.0f);
    for (uint32_t k = 0; k < 257; ++k)
      if (k < first || k >= end) EXPECT_EQ(row[k], 0.0f) << b << " " << k;
    // The offset counts from the start of the whole filter bank, not of the row: a band 2 starting
    // at bin 10 would have 2 x 257 + 10 = 524.
    EXPECT_EQ(f.band_offset[b], b * 257ull + first);
  }
  EXPECT_EQ(r.vad.plan.n, 256u);
  EXPECT_EQ(r.vad.order[1], 64u);  // 7 bits reversed
  EXPECT_DOUBLE_EQ(model_frame_seconds(m), 0.08);
  EXPECT_EQ(model_sample_rate(m), 16000u);
  EXPECT_STREQ(model_name(m), "derived");
  model_close(m);
}

TEST(BoundModel, DiarizerFrameSeconds) {
  zvm::DiarizerShape s = *zvm::diarizer_preset("tiny-diarizer");
  s.stack = 6;
  s.n_mels = 16;  // 6 x 16 = 96 columns
  s.upsample = 4;
  Model* m = test::open_written(zvm::make_diarizer(s, 3, "d"));
  ASSERT_NE(m, nullptr);
  // Six hops of 160 samples split into 4 frames give 240 samples, or 0.015 s. Dividing 6 by 4 in
  // integers would give one hop and 0.01 s.
  EXPECT_DOUBLE_EQ(model_frame_seconds(m), 1.5 * 160 / 16000);
  EXPECT_NE(m->diarizer, nullptr);
  EXPECT_EQ(m->recognizer, nullptr);
  model_close(m);
}

}  // namespace
}  // namespace zelvor
