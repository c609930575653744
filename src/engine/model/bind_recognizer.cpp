// Binding of a "parakeet-tdt" speech recognizer: params, shape rules, tensors in their fixed
// order, and the decoder's derived counts.
#include <cmath>
#include <numbers>
#include <cstdio>
#include <string>

#include "engine/model/bind_features.h"
#include "engine/model/bind_recognizer.h"
#include "engine/model/format.h"

namespace zelvor {

namespace {

// Nothing is tested between the reads; bind_recognizer looks at b.ok() once, after this returns.
void read_params(BindContext& b, FeatureWeights& f, RecognizerWeights& r) {
  read_feature_params(b, f);
  f.norm_eps = b.real("norm_eps", 1e-30f, 1.0f);
  r.n_layers = b.whole("n_layers", 1, 256);
  r.d_model = b.whole("d_model", 32, 16384);
  r.n_heads = b.whole("n_heads", 1, 256);
  r.ff_dim = b.whole("ff_dim", 32, 65536);
  r.conv_kernel = b.whole("conv_kernel", 1, 63);
  r.sub_channels = b.whole("sub_channels", 32, 4096);
  r.ln_eps = b.real("ln_eps", 1e-30f, 1.0f);
  r.vocab = b.whole("vocab", 1, 1048576);
  r.pred_hidden = b.whole("pred_hidden", 32, 16384);
  r.pred_layers = b.whole("pred_layers", 1, 16);
  r.joint_hidden = b.whole("joint_hidden", 32, 16384);
  r.n_durations = b.whole("n_durations", 1, 16);
  r.max_symbols = b.whole("max_symbols", 1, 1000);
  // Keys run from dur0 to dur15 at most. Testing b.ok() first keeps a count whose read failed from
  // being used, and ends the loop at the first bad duration.
  for (uint32_t i = 0; b.ok() && i < r.n_durations; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "dur%u", i);
    r.durations[i] = b.whole(key, 0, 1000);
  }
}

// Call this only after read_params succeeded, since an n_heads of 0 would divide by zero. A
// d_model of 1024 with 8 heads gives 128 per head and passes the multiple-of-16 rule; with 128
// heads it gives 8 and is refused. The power of two keeps bit_reversal's entries inside its table.
bool shapes_fit(const FeatureWeights& f, const RecognizerWeights& r) {
  return power_of_two(f.n_fft) && f.n_mels % 8 == 0 && r.d_model % 32 == 0 &&
         r.d_model % r.n_heads == 0 && (r.d_model / r.n_heads) % 16 == 0 && r.ff_dim % 32 == 0 &&
         r.conv_kernel % 2 == 1 && r.sub_channels % 32 == 0 && r.pred_hidden % 32 == 0 &&
         r.joint_hidden % 32 == 0;
}

void bind_subsampling(BindContext& b, const FeatureWeights& f, RecognizerWeights& r) {
  const uint32_t C = r.sub_channels, D = r.d_model;
  r.sub_conv0_w = b.f32("sub.conv0.w", C, 9);
  r.sub_conv0_b = b.f32("sub.conv0.b", C, 1);
  r.sub_dw1_w = b.f32("sub.dw1.w", C, 9);
  r.sub_dw1_b = b.f32("sub.dw1.b", C, 1);
  r.sub_pw1 = b.q8("sub.pw1.w", C, C);
  r.sub_pw1_b = b.f32("sub.pw1.b", C, 1);
  r.sub_dw2_w = b.f32("sub.dw2.w", C, 9);
  r.sub_dw2_b = b.f32("sub.dw2.b", C, 1);
  r.sub_pw2 = b.q8("sub.pw2.w", C, C);
  r.sub_pw2_b = b.f32("sub.pw2.b", C, 1);
  // One column per channel and group of 8 mel bins: 256 channels and 80 bins make 2560. shapes_fit
  // has made sure the division is exact.
  r.sub_out = b.q8("sub.out.w", D, C * (f.n_mels / 8));
  r.sub_out_b = b.f32("sub.out.b", D, 1);
}

void bind_layer(BindContext& b, uint32_t i, const RecognizerWeights& r, EncoderLayerWeights& l) {
  const uint32_t D = r.d_model, F = r.ff_dim, K = r.conv_kernel;
  // Builds the tensor's full name, such as "l3.ff1.up" for layer 3.
  auto name = [i](const char* part) { return "l" + std::to_string(i) + "." + part; };
  l.ff1_norm_w = b.f32(name("ff1.norm.w"), D, 1);
  l.ff1_norm_b = b.f32(name("ff1.norm.b"), D, 1);
  l.ff1_up = b.q8(name("ff1.up"), F, D);
  l.ff1_down = b.q8(name("ff1.down"), D, F);
  l.att_norm_w = b.f32(name("att.norm.w"), D, 1);
  l.att_norm_b = b.f32(name("att.norm.b"), D, 1);
  l.att_q = b.q8(name("att.q"), D, D);
  l.att_k = b.q8(name("att.k"), D, D);
  l.att_v = b.q8(name("att.v"), D, D);
  l.att_pos = b.q8(name("att.pos"), D, D);
  l.att_o = b.q8(name("att.o"), D, D);
  l.att_bias_u = b.f32(name("att.bias_u"), D, 1);
  l.att_bias_v = b.f32(name("att.bias_v"), D, 1);
  l.conv_norm_w = b.f32(name("conv.norm.w"), D, 1);
  l.conv_norm_b = b.f32(name("conv.norm.b"), D, 1);
  l.conv_pw1 = b.q8(name("conv.pw1"), 2 * D, D);
  l.conv_dw = b.f32(name("conv.dw"), D, K);
  l.conv_dw_b = b.f32(name("conv.dw_b"), D, 1);
  l.conv_pw2 = b.q8(name("conv.pw2"), D, D);
  l.ff2_norm_w = b.f32(name("ff2.norm.w"), D, 1);
  l.ff2_norm_b = b.f32(name("ff2.norm.b"), D, 1);
  l.ff2_up = b.q8(name("ff2.up"), F, D);
  l.ff2_down = b.q8(name("ff2.down"), D, F);
  l.out_norm_w = b.f32(name("out.norm.w"), D, 1);
  l.out_norm_b = b.f32(name("out.norm.b"), D, 1);
}

// joint_rows must be set before this call, as it shapes both joint.out tensors.
void bind_decoder(BindContext& b, RecognizerWeights& r) {
  const uint32_t V = r.vocab, H = r.pred_hidden, J = r.joint_hidden, D = r.d_model;
  // The extra row is for the blank, whose id is vocab.
  r.dec_embed = b.f32("dec.embed", V + 1, H);
  r.lstm.resize(r.pred_layers);
  for (uint32_t i = 0; i < r.pred_layers; ++i) {
    std::string p = "dec.l" + std::to_string(i) + ".";
    // The LSTM's four gate blocks of H rows are stacked in one matrix, hence 4 * H.
    r.lstm[i].wx = b.q8(p + "wx", 4 * H, H);
    r.lstm[i].wh = b.q8(p + "wh", 4 * H, H);
    r.lstm[i].b = b.f32(p + "b", 4 * H, 1);
  }
  r.joint_enc = b.q8("joint.enc.w", J, D);
  r.joint_enc_b = b.f32("joint.enc.b", J, 1);
  r.joint_pred = b.q8("joint.pred.w", J, H);
  r.joint_pred_b = b.f32("joint.pred.b", J, 1);
  r.joint_out = b.q8("joint.out.w", r.joint_rows, J);
  r.joint_out_b = b.f32("joint.out.b", r.joint_rows, 1);
}

int bind_vad(BindContext& b, VadWeights& v) {
  v.stft_window = b.f32("vad.stft.window", 256, 1);
  v.fft_cos = b.f32("vad.fft.cos", 128, 1);
  v.fft_sin = b.f32("vad.fft.sin", 128, 1);
  // This also returns -1 when an earlier bind failed, so the window below is read only once it is
  // bound. bind_recognizer relies on that to catch failures from the layers and the decoder.
  if (check_twiddles(b, v.fft_cos, v.fft_sin, 256, "the VAD")) return -1;
  for (uint32_t i = 0; i < 256; ++i) {
    // Dividing by 256 rather than 255 gives the periodic Hann window: 0 at 0, 0.5 at 64 and 1 at
    // 128.
    double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / 256.0);
    if (std::fabs(double(v.stft_window[i]) - hann) > 1e-6)
      return b.fail("the VAD's window is not Hann at %u", i);
  }
  // The second size of each conv weight equals its bias length, and from conv2 on the first is
  // three times the previous bias length: 384 is 3 * 128, 192 is 3 * 64.
  v.conv1_w = b.f32("vad.conv1.w", 387, 128);
  v.conv1_b = b.f32("vad.conv1.b", 128, 1);
  v.conv2_w = b.f32("vad.conv2.w", 384, 64);
  v.conv2_b = b.f32("vad.conv2.b", 64, 1);
  v.conv3_w = b.f32("vad.conv3.w", 192, 64);
  v.conv3_b = b.f32("vad.conv3.b", 64, 1);
  v.conv4_w = b.f32("vad.conv4.w", 192, 128);
  v.conv4_b = b.f32("vad.conv4.b", 128, 1);
  v.lstm_wx = b.f32("vad.lstm.wx", 128, 512);
  v.lstm_wh = b.f32("vad.lstm.wh", 128, 512);
  v.lstm_b = b.f32("vad.lstm.b", 512, 1);
  v.head_w = b.f32("vad.head.w", 128, 1);
  v.head_b = b.f32("vad.head.b", 1, 1);
  if (!b.ok()) return -1;
  v.order = bit_reversal(128);
  v.plan.n = 256;
  // The window already spans all 256 points, so the plan uses the tensor directly, without the
  // padded copy bind_features makes. Only order lives in v itself and must not be resized while
  // the plan is in use.
  v.plan.window = v.stft_window;
  v.plan.cos = v.fft_cos;
  v.plan.sin = v.fft_sin;
  v.plan.order = v.order.data();
  return 0;
}

}  // namespace

// The steps depend on each other: params before shapes, shapes before derived counts, and counts
// before the tensors sized by them.
int bind_recognizer(BindContext& b, FeatureWeights& f, RecognizerWeights& r, uint32_t pieces) {
  read_params(b, f, r);
  if (!b.ok()) return -1;
  if (!shapes_fit(f, r)) return b.fail("the model's shapes are not ones zelvor's kernels take");
  // The param may be absent, but if present it must be the whole number 1. It then turns off
  // binding of the subsampling and encoder layer tensors below; the features, pos.freq, decoder
  // and VAD are bound either way.
  if (const uint8_t* p = b.find_param("encoder_coreml")) {
    if (read_u32(p + zvm_format::kKindAt) != zvm_format::kKindWhole ||
        read_u32(p + zvm_format::kValueAt) != 1)
      return b.fail("param encoder_coreml is not 1");
    r.encoder_coreml = true;
  }
  // The blank takes the id after the last piece, and the durations follow it. With 1024 pieces and
  // 5 durations there are 1030 outputs, padded to 1040 rows.
  r.blank = r.vocab;
  r.joint_outputs = r.vocab + 1 + r.n_durations;
  r.joint_rows = round16(r.joint_outputs);

  if (bind_features(b, f)) return -1;
  const uint32_t D = r.d_model;
  r.pos_freq = b.f32("pos.freq", D / 2, 1);
  if (!b.ok()) return -1;
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  for (uint32_t i = 0; i < D / 2; ++i)
    if (!(r.pos_freq[i] > 0.0f && r.pos_freq[i] <= 1.0f))
      return b.fail("pos.freq: element %u is not in (0, 1]", i);
  if (!r.encoder_coreml) {
    bind_subsampling(b, f, r);
    // Sized in full before the loop, because bind_layer writes through a reference to an element.
    r.layers.resize(r.n_layers);
    for (uint32_t i = 0; i < r.n_layers && b.ok(); ++i) bind_layer(b, i, r, r.layers[i]);
  }
  bind_decoder(b, r);
  if (bind_vad(b, r.vad)) return -1;
  if (pieces != r.vocab) return b.fail("%u pieces for a vocabulary of %u", pieces, r.vocab);
  return b.check_complete();
}

}  // namespace zelvor
