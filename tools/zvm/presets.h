#pragma once
// Whole models with deterministic pseudo-random weights and real tables, by architecture.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zvm/writer.h"

namespace zelvor::zvm {

struct RecognizerShape {
  uint32_t n_fft = 512, win_length = 400, hop_length = 160, n_mels = 128;
  float preemph = 0.97f, log_guard = 5.960464477539063e-08f, norm_eps = 1e-5f;
  uint32_t n_layers = 24, d_model = 1024, n_heads = 8, ff_dim = 4096, conv_kernel = 9;
  uint32_t sub_channels = 256;
  float ln_eps = 1e-5f;
  uint32_t vocab = 1024, pred_hidden = 640, pred_layers = 2, joint_hidden = 640;
  std::vector<uint32_t> durations = {0, 1, 2, 3, 4};
  uint32_t max_symbols = 10;
  bool encoder_coreml = false;
};

struct DiarizerShape {
  uint32_t n_fft = 512, win_length = 400, hop_length = 160, n_mels = 128;
  float preemph = 0.97f, log_guard = 5.960464477539063e-08f;
  uint32_t n_layers = 14, d_model = 768, n_heads = 12, ff_dim = 3072;
  float ln_eps = 1e-5f, rope_theta = 10000.0f;
  uint32_t stack = 16, proj_dim = 192, upsample = 2, n_spk = 4;
  uint32_t chunk_len = 188, chunk_left = 1, chunk_right = 7, fifo_len = 188, cache_len = 188;
  uint32_t update_period = 144, sil_frames = 3;
  float score_threshold = 0.5f, boost_latest = 0.05f, strong_boost = 0.75f, weak_boost = 1.5f;
  float min_pos_scores = 0.5f;
};

// Named presets: "tiny" and "parakeet-0.6b" are recognizers, "tiny-diarizer" and "sortformer"
// diarizers.
std::optional<RecognizerShape> recognizer_preset(const std::string& name);
std::optional<DiarizerShape> diarizer_preset(const std::string& name);
std::vector<std::string> preset_names();

// A whole valid model. The blank and duration biases are drawn so that a random model emits a
// token every few encoder frames, as real speech does.
Writer make_recognizer(const RecognizerShape& shape, uint64_t seed, const std::string& name);
Writer make_diarizer(const DiarizerShape& shape, uint64_t seed, const std::string& name);

// Pieces of a made-up language: word starts ("▁" + syllables), continuations and punctuation,
// led by the unknown piece; exactly `count` pieces (at least 1).
std::vector<Piece> make_pieces(uint32_t count);
inline const char* kPunctuation = ".,?!";

// Tables with exact content, also used by tests.
std::vector<float> hann_periodic(uint32_t n);
std::vector<float> twiddles_cos(uint32_t n);  // n/2 values of cos(2 pi i / n)
std::vector<float> twiddles_sin(uint32_t n);
// Triangular mel filterbank, n_mels x (n_fft/2 + 1), area-normalised triangles.
std::vector<float> mel_filterbank(uint32_t n_mels, uint32_t n_fft, uint32_t sample_rate);

}  // namespace zelvor::zvm
