/*
 * Builds complete models from a shape and a seed: the shape's settings become parameters, then
 * each tensor is queued on a Writer as an exact table, a constant or a pseudo-random fill. Random
 * contents come from the seed and the tensor's name, so the same inputs give the same model, while
 * renaming a tensor changes its values. Random weights are scaled by the number of inputs, so
 * signals keep about unit size through the layers. The shape sizes both the parameters and the
 * tensors, so a change to one usually needs the matching change in the other.
 */
#include "zvm/presets.h"

#include <cmath>
#include <string>

#include "zvm/random_fill.h"

namespace zelvor::zvm {

std::optional<RecognizerShape> recognizer_preset(const std::string& name) {
  // The struct's default member values are this preset, so editing a default in the header changes
  // it too.
  if (name == "parakeet-0.6b") return RecognizerShape{};
  if (name == "tiny") {
    // Fields not set here keep the full-size defaults, among them the FFT settings and the five
    // durations.
    RecognizerShape s;
    s.n_mels = 16;
    s.n_layers = 2;
    s.d_model = 64;
    s.n_heads = 4;
    s.ff_dim = 128;
    s.conv_kernel = 5;
    s.sub_channels = 32;
    s.vocab = 128;
    s.pred_hidden = 32;
    s.pred_layers = 1;
    s.joint_hidden = 32;
    return s;
  }
  return std::nullopt;
}

std::optional<DiarizerShape> diarizer_preset(const std::string& name) {
  if (name == "sortformer") return DiarizerShape{};
  if (name == "tiny-diarizer") {
    DiarizerShape s;
    s.n_mels = 32;
    s.n_layers = 2;
    s.d_model = 64;
    // Must divide d_model: make_diarizer takes 64 / 4 = 16 as the width of a head and sizes the
    // rope table from it.
    s.n_heads = 4;
    s.ff_dim = 128;
    s.stack = 8;
    s.proj_dim = 32;
    s.upsample = 1;
    s.chunk_len = 16;
    s.chunk_left = 1;
    s.chunk_right = 2;
    s.fifo_len = 16;
    s.cache_len = 32;
    s.update_period = 8;
    return s;
  }
  return std::nullopt;
}

std::vector<std::string> preset_names() {
  // Kept by hand: each string has to match a comparison in one of the two lookups above.
  return {"tiny", "parakeet-0.6b", "tiny-diarizer", "sortformer"};
}

// The unknown piece and four punctuation marks come first, then syllable strings in pairs: even j
// gives a word start, odd j the same text as a continuation. With count = 128 that leaves 123
// syllable pieces, j = 0 to 122.
std::vector<Piece> make_pieces(uint32_t count) {
  static const char consonants[] = "bdfgklmnprstvz";
  static const char vowels[] = "aeiou";
  const uint32_t syllables = 14 * 5;
  std::vector<Piece> pieces;
  pieces.push_back({"<unk>", 2});
  for (const char* p : {".", ",", "?", "!"}) pieces.push_back({p, 1});
  for (uint32_t j = 0; pieces.size() < count; ++j) {
    // Bijective base-70 numbering: every n gives a distinct syllable string.
    std::string text;
    // Digits come out lowest first, so each is inserted at the front. Taking n - 1 before the
    // division and the remainder makes the digits run 1 to 70 with no zero: n = 1 gives "ba", n =
    // 70 gives "zu", and n = 71 gives "baba".
    for (uint32_t n = j / 2 + 1; n > 0; n = (n - 1) / syllables) {
      uint32_t s = (n - 1) % syllables;
      text.insert(0, {consonants[s / 5], vowels[s % 5]});
    }
    pieces.push_back({j % 2 == 0 ? "\xE2\x96\x81" + text : text, 1});
  }
  // Only matters for a count below 5, where the fixed pieces already exceed it and the tail is cut
  // off.
  pieces.resize(count);
  return pieces;
}

namespace {

// Both architectures share the log-mel front end and name its settings alike.
template <class Shape>
void add_front_end_params(Writer& w, const Shape& s) {
  // The same rate is passed to mel_filterbank in add_features; the two have to change together.
  w.whole("sample_rate", 16000);
  w.whole("n_fft", s.n_fft);
  w.whole("win_length", s.win_length);
  w.whole("hop_length", s.hop_length);
  w.whole("n_mels", s.n_mels);
  w.real("preemph", s.preemph);
  w.real("log_guard", s.log_guard);
}

// Sizes follow the FFT: n_fft = 512 gives 257 bins per mel band and 256 twiddles. The window has
// the length of win, which may be shorter than n_fft.
void add_features(Writer& w, uint32_t n_fft, uint32_t win, uint32_t n_mels) {
  add_values_f32(w, "mel.fb", n_mels, n_fft / 2 + 1, mel_filterbank(n_mels, n_fft, 16000));
  add_values_f32(w, "mel.window", win, 1, hann_periodic(win));
  add_values_f32(w, "mel.fft.cos", n_fft / 2, 1, twiddles_cos(n_fft));
  add_values_f32(w, "mel.fft.sin", n_fft / 2, 1, twiddles_sin(n_fft));
}

// Standard deviation for weights that sum n inputs: n independent products with unit-variance
// inputs then add up to variance n * (1/n) = 1.
float inv_sqrt(uint32_t n) { return 1.0f / std::sqrt(float(n)); }

// Expected largest of n standard normal draws (Blom's approximation), by bisection on the CDF.
double expected_max_normal(uint32_t n) {
  // For n = 128, p = 127.625 / 128.25, about 0.9951, and the result is about 2.58; n = 1 gives p =
  // 0.5 and a result of about 0.
  double p = (n - 0.375) / (n + 0.25), lo = -10, hi = 10;
  for (int i = 0; i < 100; ++i) {
    double mid = (lo + hi) / 2;
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
  }
  return lo;
}

// Matrices are rows = outputs by columns = inputs, which is why the deviation is taken from the
// column count. Every tensor name carries the layer prefix, so each layer draws its own random
// stream.
void add_layer(Writer& w, uint64_t seed, uint32_t i, const RecognizerShape& s) {
  const uint32_t D = s.d_model, F = s.ff_dim, K = s.conv_kernel;
  const std::string p = "l" + std::to_string(i) + ".";
  // Weight 1 and bias 0 leave the normalised values as they are.
  auto norm = [&](const std::string& n) {
    add_constant_f32(w, p + n + ".w", D, 1, 1.0f);
    add_constant_f32(w, p + n + ".b", D, 1, 0.0f);
  };
  norm("ff1.norm");
  add_random_q8(w, seed, p + "ff1.up", F, D, inv_sqrt(D));
  add_random_q8(w, seed, p + "ff1.down", D, F, inv_sqrt(F));
  norm("att.norm");
  for (const char* m : {"att.q", "att.k", "att.v", "att.pos", "att.o"})
    add_random_q8(w, seed, p + m, D, D, inv_sqrt(D));
  add_random_f32(w, seed, p + "att.bias_u", D, 1, 0.02f);
  add_random_f32(w, seed, p + "att.bias_v", D, 1, 0.02f);
  norm("conv.norm");
  add_random_q8(w, seed, p + "conv.pw1", 2 * D, D, inv_sqrt(D));
  // One row of K taps per channel, so each output sums K inputs rather than D.
  add_random_f32(w, seed, p + "conv.dw", D, K, inv_sqrt(K));
  add_constant_f32(w, p + "conv.dw_b", D, 1, 0.0f);
  add_random_q8(w, seed, p + "conv.pw2", D, D, inv_sqrt(D));
  norm("ff2.norm");
  add_random_q8(w, seed, p + "ff2.up", F, D, inv_sqrt(D));
  add_random_q8(w, seed, p + "ff2.down", D, F, inv_sqrt(F));
  norm("out.norm");
}

// The joint's output rows: pieces and blank with logits of about unit spread, the blank's bias
// at the expected best piece logit so that about every other step emits a token, and duration 0
// made less likely so that most steps move on.
void add_joint_out(Writer& w, uint64_t seed, const RecognizerShape& s) {
  const uint32_t V = s.vocab, T = uint32_t(s.durations.size()), J = s.joint_hidden;
  // Rounded up to a multiple of 16: V = 128 and T = 5 need 134 rows and get 144. The extra rows
  // hold random weights and zero bias, so a reader has to stop at V + 1 + T.
  const uint32_t rows = (V + 1 + T + 15) / 16 * 16;
  // The hidden layer is a ReLU of roughly unit-variance values: mean square 1/2.
  add_random_q8(w, seed, "joint.out.w", rows, J, std::sqrt(2.0f / J));
  std::vector<float> bias(rows, 0.0f);
  // Row V is the blank, directly after the pieces 0 to V - 1; the duration rows start at V + 1.
  bias[V] = float(expected_max_normal(V));
  for (uint32_t t = 0; t < T; ++t) bias[V + 1 + t] = s.durations[t] == 0 ? -1.0f : 0.0f;
  add_values_f32(w, "joint.out.b", rows, 1, std::move(bias));
}

// The voice-activity detector, drawn so that its speech probability follows the input's energy:
// non-negative convolutions carry the spectrum's magnitude to the LSTM, whose cell opens for
// loud input and stays negative (no output) in silence.
void add_vad(Writer& w, uint64_t seed) {
  add_values_f32(w, "vad.stft.window", 256, 1, hann_periodic(256));
  add_values_f32(w, "vad.fft.cos", 128, 1, twiddles_cos(256));
  add_values_f32(w, "vad.fft.sin", 128, 1, twiddles_sin(256));
  // Draws in row-major order and rearranges afterwards, so a value belongs to its row and column
  // whatever the panel layout. Here rows are inputs and columns outputs, the reverse of the q8
  // matrices.
  auto panels = [&](const std::string& name, uint32_t rows, uint32_t cols, float lo, float hi) {
    std::vector<float> m(size_t(rows) * cols);
    Rng rng(stream_seed(seed, name));
    for (float& v : m) v = lo + (hi - lo) * (rng.uniform() * 0.5f + 0.5f);
    add_values_f32(w, name, rows, cols, to_panels(m, rows, cols));
  };
  // The mean weight is 1/387, so each output's weights sum to about 1. In the next three the sums
  // are about 384/256 = 1.5, 192/128 = 1.5 and 192/64 = 3.
  panels("vad.conv1.w", 387, 128, 0.0f, 2.0f / 387);
  add_constant_f32(w, "vad.conv1.b", 128, 1, 0.0f);
  panels("vad.conv2.w", 384, 64, 0.0f, 2.0f / 256);
  add_constant_f32(w, "vad.conv2.b", 64, 1, 0.0f);
  panels("vad.conv3.w", 192, 64, 0.0f, 2.0f / 128);
  add_constant_f32(w, "vad.conv3.b", 64, 1, 0.0f);
  panels("vad.conv4.w", 192, 128, 0.0f, 2.0f / 64);
  add_constant_f32(w, "vad.conv4.b", 128, 1, 0.0f);
  // Gates i, f, g, o of 128 each: input drives i, g and o; f stays at one half.
  std::vector<float> wx(128 * 512, 0.0f);
  Rng rng(stream_seed(seed, "vad.lstm.wx"));
  for (uint32_t k = 0; k < 128; ++k)
    for (uint32_t c = 0; c < 512; ++c)
      if (c < 128 || c >= 256) wx[k * 512 + c] = 40.0f / 128 * (rng.uniform() + 1.0f);
  add_values_f32(w, "vad.lstm.wx", 128, 512, to_panels(wx, 128, 512));
  panels("vad.lstm.wh", 128, 512, -0.01f, 0.01f);
  std::vector<float> b(512, 0.0f);
  // Columns 256 to 383 are g. With no input its tanh is near tanh(-2) = -0.96, which pulls the
  // cell negative until loud input outweighs the bias.
  for (uint32_t c = 256; c < 384; ++c) b[c] = -2.0f;
  add_values_f32(w, "vad.lstm.b", 512, 1, std::move(b));
  // A deviation of 0.1 / sqrt(12) around 0.05 spans 0 to 0.1, so head weights are not negative and
  // a larger LSTM output can only raise the score.
  add_random_f32(w, seed, "vad.head.w", 128, 1, 0.1f / std::sqrt(12.0f), 0.05f);
  // With nothing from the LSTM the score is -3, a sigmoid of about 0.05.
  add_constant_f32(w, "vad.head.b", 1, 1, -3.0f);
}

}  // namespace

Writer make_recognizer(const RecognizerShape& s, uint64_t seed, const std::string& name) {
  Writer w("parakeet-tdt", name);
  const uint32_t D = s.d_model, C = s.sub_channels, V = s.vocab, H = s.pred_hidden;
  const uint32_t J = s.joint_hidden, T = uint32_t(s.durations.size());
  add_front_end_params(w, s);
  w.real("norm_eps", s.norm_eps);
  w.whole("n_layers", s.n_layers);
  w.whole("d_model", D);
  w.whole("n_heads", s.n_heads);
  w.whole("ff_dim", s.ff_dim);
  w.whole("conv_kernel", s.conv_kernel);
  w.whole("sub_channels", C);
  w.real("ln_eps", s.ln_eps);
  w.whole("vocab", V);
  w.whole("pred_hidden", H);
  w.whole("pred_layers", s.pred_layers);
  w.whole("joint_hidden", J);
  w.whole("n_durations", T);
  w.whole("max_symbols", s.max_symbols);
  // Keys are dur0, dur1 and so on; n_durations says how many to read.
  for (uint32_t t = 0; t < T; ++t) w.whole("dur" + std::to_string(t), s.durations[t]);
  // Written only when set. The same flag drops the sub.* and l* tensors below, while pos.freq, the
  // decoder, the joint and the detector stay.
  if (s.encoder_coreml) w.whole("encoder_coreml", 1);

  add_features(w, s.n_fft, s.win_length, s.n_mels);
  std::vector<float> freq(D / 2);
  // Falls geometrically from 1: with D = 64, k = 16 gives 10000^-0.5 = 0.01.
  for (uint32_t k = 0; k < D / 2; ++k) freq[k] = float(std::pow(10000.0, -2.0 * k / D));
  add_values_f32(w, "pos.freq", D / 2, 1, std::move(freq));
  if (!s.encoder_coreml) {
    // Nine weights per channel, hence 1/3 = 1 / sqrt(9).
    add_random_f32(w, seed, "sub.conv0.w", C, 9, 1.0f / 3);
    add_constant_f32(w, "sub.conv0.b", C, 1, 0.0f);
    add_random_f32(w, seed, "sub.dw1.w", C, 9, 1.0f / 3);
    add_constant_f32(w, "sub.dw1.b", C, 1, 0.0f);
    add_random_q8(w, seed, "sub.pw1.w", C, C, inv_sqrt(C));
    add_constant_f32(w, "sub.pw1.b", C, 1, 0.0f);
    add_random_f32(w, seed, "sub.dw2.w", C, 9, 1.0f / 3);
    add_constant_f32(w, "sub.dw2.b", C, 1, 0.0f);
    add_random_q8(w, seed, "sub.pw2.w", C, C, inv_sqrt(C));
    add_constant_f32(w, "sub.pw2.b", C, 1, 0.0f);
    // The column count is channels times an eighth of the mel bands: 32 * (16 / 8) = 64 for
    // "tiny". The division truncates, so n_mels should be a multiple of 8.
    add_random_q8(w, seed, "sub.out.w", D, C * (s.n_mels / 8), inv_sqrt(C * (s.n_mels / 8)));
    add_constant_f32(w, "sub.out.b", D, 1, 0.0f);
    for (uint32_t i = 0; i < s.n_layers; ++i) add_layer(w, seed, i, s);
  }
  // One row more than the vocabulary, so that the blank's index V has a row too.
  add_random_f32(w, seed, "dec.embed", V + 1, H, 1.0f);
  for (uint32_t i = 0; i < s.pred_layers; ++i) {
    std::string p = "dec.l" + std::to_string(i) + ".";
    // 4 * H rows hold the four LSTM gates of H units each.
    add_random_q8(w, seed, p + "wx", 4 * H, H, inv_sqrt(H));
    add_random_q8(w, seed, p + "wh", 4 * H, H, inv_sqrt(H));
    add_constant_f32(w, p + "b", 4 * H, 1, 0.0f);
  }
  // The encoder's last layer norm gives unit-variance rows, so this makes unit-variance sums.
  add_random_q8(w, seed, "joint.enc.w", J, D, inv_sqrt(D));
  add_constant_f32(w, "joint.enc.b", J, 1, 0.0f);
  // Half the usual deviation: LSTM outputs stay within -1 to 1, so this adds at most 0.25 to the
  // variance of the encoder's part.
  add_random_q8(w, seed, "joint.pred.w", J, H, 0.5f * inv_sqrt(H));
  add_constant_f32(w, "joint.pred.b", J, 1, 0.0f);
  add_joint_out(w, seed, s);
  add_vad(w, seed);
  // Exactly V pieces; the blank gets no text.
  w.vocabulary(make_pieces(V), kPunctuation);
  w.metadata("made_by", "zvmtool make");
  w.metadata("seed", std::to_string(seed));
  return w;
}

Writer make_diarizer(const DiarizerShape& s, uint64_t seed, const std::string& name) {
  Writer w("sortformer", name);
  // A is the width of one attention head, 768 / 12 = 64 by default; n_heads must not be zero.
  const uint32_t D = s.d_model, F = s.ff_dim, P = s.proj_dim, A = D / s.n_heads;
  add_front_end_params(w, s);
  w.whole("n_layers", s.n_layers);
  w.whole("d_model", D);
  w.whole("n_heads", s.n_heads);
  w.whole("ff_dim", F);
  w.real("ln_eps", s.ln_eps);
  w.real("rope_theta", s.rope_theta);
  w.whole("stack", s.stack);
  w.whole("proj_dim", P);
  w.whole("upsample", s.upsample);
  w.whole("n_spk", s.n_spk);
  w.whole("chunk_len", s.chunk_len);
  w.whole("chunk_left", s.chunk_left);
  w.whole("chunk_right", s.chunk_right);
  w.whole("fifo_len", s.fifo_len);
  w.whole("cache_len", s.cache_len);
  w.whole("update_period", s.update_period);
  w.whole("sil_frames", s.sil_frames);
  w.real("score_threshold", s.score_threshold);
  w.real("boost_latest", s.boost_latest);
  w.real("strong_boost", s.strong_boost);
  w.real("weak_boost", s.weak_boost);
  w.real("min_pos_scores", s.min_pos_scores);

  add_features(w, s.n_fft, s.win_length, s.n_mels);
  // One frequency per pair of head dimensions: with A = 16 there are 8, and i = 4 gives 10000^-0.5
  // = 0.01.
  std::vector<float> rope(A / 2);
  for (uint32_t i = 0; i < A / 2; ++i)
    rope[i] = float(std::pow(double(s.rope_theta), -double(i) / double(A / 2)));
  add_values_f32(w, "rope.freq", A / 2, 1, std::move(rope));
  // Takes s.stack frames of mel bands side by side: 8 * 32 = 256 inputs for "tiny-diarizer".
  add_random_q8(w, seed, "stack", D, s.stack * s.n_mels, inv_sqrt(s.stack * s.n_mels));
  add_constant_f32(w, "embed_norm.w", D, 1, 1.0f);
  add_constant_f32(w, "embed_norm.b", D, 1, 0.0f);
  for (uint32_t i = 0; i < s.n_layers; ++i) {
    const std::string p = "l" + std::to_string(i) + ".";
    add_constant_f32(w, p + "att.norm.w", D, 1, 1.0f);
    add_constant_f32(w, p + "att.norm.b", D, 1, 0.0f);
    for (const char* m : {"att.q", "att.k", "att.v", "att.o"})
      add_random_q8(w, seed, p + m, D, D, inv_sqrt(D));
    add_constant_f32(w, p + "att.o.b", D, 1, 0.0f);
    add_constant_f32(w, p + "ff.norm.w", D, 1, 1.0f);
    add_constant_f32(w, p + "ff.norm.b", D, 1, 0.0f);
    add_random_q8(w, seed, p + "ff.up", F, D, inv_sqrt(D));
    add_constant_f32(w, p + "ff.up.b", F, 1, 0.0f);
    add_random_q8(w, seed, p + "ff.down", D, F, inv_sqrt(F));
    add_constant_f32(w, p + "ff.down.b", D, 1, 0.0f);
  }
  add_constant_f32(w, "final_norm.w", D, 1, 1.0f);
  add_constant_f32(w, "final_norm.b", D, 1, 0.0f);
  add_random_q8(w, seed, "proj", P, D, inv_sqrt(D));
  add_constant_f32(w, "proj.b", P, 1, 0.0f);
  // Rows grow with upsample and columns are three times P: 384 by 576 with the defaults.
  add_random_q8(w, seed, "up", P * s.upsample, 3 * P, inv_sqrt(3 * P));
  add_constant_f32(w, "up.b", P * s.upsample, 1, 0.0f);
  add_random_q8(w, seed, "head.hidden", P, P, inv_sqrt(P));
  add_constant_f32(w, "head.hidden.b", P, 1, 0.0f);
  // Four speakers are padded to 16 rows. The padding rows hold random weights as well, so only the
  // first n_spk outputs mean anything.
  const uint32_t S = (s.n_spk + 15) / 16 * 16;
  add_random_q8(w, seed, "head.out", S, P, inv_sqrt(P));
  add_constant_f32(w, "head.out.b", S, 1, 0.0f);
  add_random_f32(w, seed, "sil", D, 1, 1.0f);
  w.metadata("made_by", "zvmtool make");
  w.metadata("seed", std::to_string(seed));
  return w;
}

}  // namespace zelvor::zvm
