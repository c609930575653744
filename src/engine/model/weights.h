#pragma once
// The bound model: hyperparameters, tensor views into the mapping, and the tables derived at
// binding. Everything here is read-only once model_open returns.
#include <cstdint>
#include <vector>

#include "engine/kernels/kernels.h"

namespace zelvor {

// The log-mel front end shared by both architectures.
struct FeatureWeights {
  uint32_t sample_rate = 0;
  uint32_t n_fft = 0;       // N
  uint32_t win_length = 0;  // W
  uint32_t hop_length = 0;
  uint32_t n_mels = 0;  // M
  float preemph = 0;
  float log_guard = 0;
  float norm_eps = 0;  // recognizer only

  const float* mel_fb = nullptr;  // M x (N/2 + 1), row-major
  const float* mel_window = nullptr;  // W values as stored
  const float* fft_cos = nullptr;     // N/2
  const float* fft_sin = nullptr;     // N/2

  // Derived: the window centred in N values, the bit-reversal order, and the plan over them.
  std::vector<float> window;
  std::vector<uint16_t> order;
  FftPlan plan;
  // Per mel band: first non-zero bin, bin count, and its weights' offset in mel_fb. A band with
  // no weight has first N/2 + 1 and count 0.
  std::vector<uint32_t> band_first;
  std::vector<uint32_t> band_count;
  std::vector<uint64_t> band_offset;
};

struct EncoderLayerWeights {
  const float* ff1_norm_w = nullptr;
  const float* ff1_norm_b = nullptr;
  Q8Matrix ff1_up, ff1_down;  // F x D, D x F
  const float* att_norm_w = nullptr;
  const float* att_norm_b = nullptr;
  Q8Matrix att_q, att_k, att_v, att_pos, att_o;  // D x D
  const float* att_bias_u = nullptr;
  const float* att_bias_v = nullptr;
  const float* conv_norm_w = nullptr;
  const float* conv_norm_b = nullptr;
  Q8Matrix conv_pw1;  // 2D x D
  const float* conv_dw = nullptr;    // D x K
  const float* conv_dw_b = nullptr;  // D
  Q8Matrix conv_pw2;                 // D x D
  const float* ff2_norm_w = nullptr;
  const float* ff2_norm_b = nullptr;
  Q8Matrix ff2_up, ff2_down;
  const float* out_norm_w = nullptr;
  const float* out_norm_b = nullptr;
};

struct LstmLayerWeights {
  Q8Matrix wx, wh;  // 4H x H each
  const float* b = nullptr;  // 4H
};

// The voice-activity detector; its 2-D weights are float panels (stride = rows).
struct VadWeights {
  const float* stft_window = nullptr;  // 256
  const float* fft_cos = nullptr;      // 128
  const float* fft_sin = nullptr;      // 128
  const float* conv1_w = nullptr;      // 387 x 128
  const float* conv1_b = nullptr;
  const float* conv2_w = nullptr;  // 384 x 64
  const float* conv2_b = nullptr;
  const float* conv3_w = nullptr;  // 192 x 64
  const float* conv3_b = nullptr;
  const float* conv4_w = nullptr;  // 192 x 128
  const float* conv4_b = nullptr;
  const float* lstm_wx = nullptr;  // 128 x 512
  const float* lstm_wh = nullptr;  // 128 x 512
  const float* lstm_b = nullptr;   // 512
  const float* head_w = nullptr;   // 128
  const float* head_b = nullptr;   // 1
  std::vector<uint16_t> order;     // 128 entries, 7 bits reversed
  FftPlan plan;                    // n = 256
};

struct RecognizerWeights {
  uint32_t n_layers = 0;
  uint32_t d_model = 0;  // D
  uint32_t n_heads = 0;
  uint32_t ff_dim = 0;       // F
  uint32_t conv_kernel = 0;  // K
  uint32_t sub_channels = 0; // C
  float ln_eps = 0;
  uint32_t vocab = 0;  // V, also the blank's id
  uint32_t pred_hidden = 0;  // H
  uint32_t pred_layers = 0;
  uint32_t joint_hidden = 0;  // J
  uint32_t n_durations = 0;   // T
  uint32_t max_symbols = 0;
  uint32_t durations[16] = {};
  bool encoder_coreml = false;  // no CPU encoder: none of the sub.* and l%u.* tensors

  // Derived joint sizes.
  uint32_t blank = 0;          // V
  uint32_t joint_outputs = 0;  // V + 1 + T
  uint32_t joint_rows = 0;     // Round16(V + 1 + T)

  const float* pos_freq = nullptr;  // D/2
  const float* sub_conv0_w = nullptr;  // C x 9
  const float* sub_conv0_b = nullptr;
  const float* sub_dw1_w = nullptr;
  const float* sub_dw1_b = nullptr;
  Q8Matrix sub_pw1;
  const float* sub_pw1_b = nullptr;
  const float* sub_dw2_w = nullptr;
  const float* sub_dw2_b = nullptr;
  Q8Matrix sub_pw2;
  const float* sub_pw2_b = nullptr;
  Q8Matrix sub_out;  // D x (C * M/8)
  const float* sub_out_b = nullptr;
  std::vector<EncoderLayerWeights> layers;

  const float* dec_embed = nullptr;  // (V + 1) x H
  std::vector<LstmLayerWeights> lstm;
  Q8Matrix joint_enc;  // J x D
  const float* joint_enc_b = nullptr;
  Q8Matrix joint_pred;  // J x H
  const float* joint_pred_b = nullptr;
  Q8Matrix joint_out;  // joint_rows x J
  const float* joint_out_b = nullptr;

  VadWeights vad;
};

struct DiarizerLayerWeights {
  const float* att_norm_w = nullptr;
  const float* att_norm_b = nullptr;
  Q8Matrix att_q, att_k, att_v, att_o;  // D x D
  const float* att_o_b = nullptr;
  const float* ff_norm_w = nullptr;
  const float* ff_norm_b = nullptr;
  Q8Matrix ff_up;  // F x D
  const float* ff_up_b = nullptr;
  Q8Matrix ff_down;  // D x F
  const float* ff_down_b = nullptr;
};

struct DiarizerWeights {
  uint32_t n_layers = 0;
  uint32_t d_model = 0;
  uint32_t n_heads = 0;
  uint32_t ff_dim = 0;
  float ln_eps = 0;
  float rope_theta = 0;
  uint32_t stack = 0;
  uint32_t proj_dim = 0;
  uint32_t upsample = 0;
  uint32_t n_spk = 0;
  uint32_t chunk_len = 0;
  uint32_t chunk_left = 0;
  uint32_t chunk_right = 0;
  uint32_t fifo_len = 0;
  uint32_t cache_len = 0;
  uint32_t update_period = 0;
  uint32_t sil_frames = 0;
  float score_threshold = 0;
  float boost_latest = 0;
  float strong_boost = 0;
  float weak_boost = 0;
  float min_pos_scores = 0;

  const float* rope_freq = nullptr;  // A/2
  Q8Matrix stack_w;                  // D x (stack * M); the tensor named "stack"
  const float* embed_norm_w = nullptr;
  const float* embed_norm_b = nullptr;
  std::vector<DiarizerLayerWeights> layers;
  const float* final_norm_w = nullptr;
  const float* final_norm_b = nullptr;
  Q8Matrix proj;  // P x D
  const float* proj_b = nullptr;
  Q8Matrix up;  // (P * upsample) x 3P
  const float* up_b = nullptr;
  Q8Matrix head_hidden;  // P x P
  const float* head_hidden_b = nullptr;
  Q8Matrix head_out;  // Round16(n_spk) x P
  const float* head_out_b = nullptr;
  const float* sil = nullptr;  // D
};

}  // namespace zelvor
