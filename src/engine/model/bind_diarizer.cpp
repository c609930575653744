// Binding of a "sortformer" speaker diarizer.
#include <cmath>
#include <string>

#include "engine/model/bind_diarizer.h"
#include "engine/model/bind_features.h"

namespace zelvor {

namespace {

// Reads on without checking, since a failed reader makes the later ones return 0. The caller must
// test ok() before using any value, above all as a divisor.
void read_params(BindContext& b, FeatureWeights& f, DiarizerWeights& d) {
  read_feature_params(b, f);
  d.n_layers = b.whole("n_layers", 1, 256);
  d.d_model = b.whole("d_model", 32, 16384);
  d.n_heads = b.whole("n_heads", 1, 256);
  d.ff_dim = b.whole("ff_dim", 32, 65536);
  d.ln_eps = b.real("ln_eps", 1e-30f, 1.0f);
  d.rope_theta = b.real("rope_theta", 2.0f, 1e9f);
  d.stack = b.whole("stack", 1, 64);
  d.proj_dim = b.whole("proj_dim", 32, 16384);
  d.upsample = b.whole("upsample", 1, 64);
  d.n_spk = b.whole("n_spk", 1, 16);
  d.chunk_len = b.whole("chunk_len", 1, 2048);
  d.chunk_left = b.whole("chunk_left", 0, 512);
  d.chunk_right = b.whole("chunk_right", 0, 512);
  d.fifo_len = b.whole("fifo_len", 0, 2048);
  d.cache_len = b.whole("cache_len", 1, 2048);
  d.update_period = b.whole("update_period", 1, 4096);
  d.sil_frames = b.whole("sil_frames", 0, 64);
  d.score_threshold = b.real("score_threshold", 1e-6f, 1.0f);
  d.boost_latest = b.real("boost_latest", 0.0f, 100.0f);
  d.strong_boost = b.real("strong_boost", 0.0f, 100.0f);
  d.weak_boost = b.real("weak_boost", 0.0f, 100.0f);
  d.min_pos_scores = b.real("min_pos_scores", 0.0f, 1.0f);
}

// Runs only after the params were read successfully: the ranges there keep n_heads and upsample at
// 1 or more, so the remainders below never divide by zero.
int check_shapes(BindContext& b, const FeatureWeights& f, const DiarizerWeights& d) {
  // Each head must be a multiple of 16 wide: d_model 512 with 8 heads gives 64 and passes, with 64
  // heads gives 8 and fails.
  bool fit = d.d_model % 32 == 0 && power_of_two(f.n_fft) && d.ff_dim % 32 == 0 &&
             d.d_model % d.n_heads == 0 && (d.d_model / d.n_heads) % 16 == 0 &&
             d.proj_dim % 32 == 0 && (d.stack * f.n_mels) % 32 == 0;
  if (!fit) return b.fail("the model's shapes are not ones zelvor's kernels take");
  // One stacked step spans this many samples and must split evenly: 8 frames of hop 160 make 1280
  // samples, which 4 divides into 320 each but 3 does not.
  uint32_t samples = d.stack * f.hop_length;
  if (samples % d.upsample)
    return b.fail("an upsampling of %u that does not divide %u samples", d.upsample, samples);
  // The cache must have room for one frame plus the silence frames of each speaker: 4 speakers
  // with 3 silence frames need at least 16.
  if (d.cache_len < d.n_spk * (1 + d.sil_frames))
    return b.fail("a speaker cache of %u frames for %u speakers and %u silence frames each",
                  d.cache_len, d.n_spk, d.sil_frames);
  return 0;
}

// Compares the stored frequencies with the formula, so a file whose table disagrees with its
// rope_theta is refused. For theta 10000 and half 32, element 0 must be 1 and element 16 about
// 0.01.
int check_rope(BindContext& b, const float* freq, uint32_t half, float theta) {
  for (uint32_t i = 0; i < half; ++i) {
    float want = float(std::pow(double(theta), -double(i) / double(half)));
    // The gap to the next float above want. Allowing two such gaps accepts small differences
    // between pow implementations.
    float ulp = std::nextafter(want, INFINITY) - want;
    float v = freq[i];
    if (!(v > 0.0f && v <= 1.0f) || std::fabs(double(v) - double(want)) > 2.0 * double(ulp))
      return b.fail("rope.freq: element %u is not theta^(-%u/%u)", i, i, half);
  }
  return 0;
}

void bind_layer(BindContext& b, uint32_t i, const DiarizerWeights& d, DiarizerLayerWeights& l) {
  const uint32_t D = d.d_model, F = d.ff_dim;
  // Prefixes the layer number, so layer 0 reads "l0.att.q".
  auto name = [i](const char* part) { return "l" + std::to_string(i) + "." + part; };
  l.att_norm_w = b.f32(name("att.norm.w"), D, 1);
  l.att_norm_b = b.f32(name("att.norm.b"), D, 1);
  l.att_q = b.q8(name("att.q"), D, D);
  l.att_k = b.q8(name("att.k"), D, D);
  l.att_v = b.q8(name("att.v"), D, D);
  l.att_o = b.q8(name("att.o"), D, D);
  l.att_o_b = b.f32(name("att.o.b"), D, 1);
  l.ff_norm_w = b.f32(name("ff.norm.w"), D, 1);
  l.ff_norm_b = b.f32(name("ff.norm.b"), D, 1);
  // Shapes are output rows by input columns, so ff_up widens D to F and ff_down brings F back to
  // D.
  l.ff_up = b.q8(name("ff.up"), F, D);
  l.ff_up_b = b.f32(name("ff.up.b"), F, 1);
  l.ff_down = b.q8(name("ff.down"), D, F);
  l.ff_down_b = b.f32(name("ff.down.b"), D, 1);
}

}  // namespace

// Works in stages because each relies on the one before: params give the shapes, the shapes are
// checked, and only then are tensors requested by size. Returns 0 on success and -1 on failure,
// with the reason held by the context; f and d may then be partly filled.
int bind_diarizer(BindContext& b, FeatureWeights& f, DiarizerWeights& d) {
  read_params(b, f, d);
  if (!b.ok() || check_shapes(b, f, d)) return -1;
  if (bind_features(b, f)) return -1;
  // A is the width of one attention head; the rotary table has one frequency per pair of its
  // dimensions, hence A / 2 entries.
  const uint32_t D = d.d_model, P = d.proj_dim, A = D / d.n_heads;
  d.rope_freq = b.f32("rope.freq", A / 2, 1);
  // ok() is tested first because a failed lookup leaves rope_freq null, and check_rope would read
  // through it.
  if (!b.ok() || check_rope(b, d.rope_freq, A / 2, d.rope_theta)) return -1;
  d.stack_w = b.q8("stack", D, d.stack * f.n_mels);
  d.embed_norm_w = b.f32("embed_norm.w", D, 1);
  d.embed_norm_b = b.f32("embed_norm.b", D, 1);
  d.layers.resize(d.n_layers);
  // Stops at the first failure instead of building names for up to 256 layers that could no longer
  // be bound.
  for (uint32_t i = 0; i < d.n_layers && b.ok(); ++i) bind_layer(b, i, d, d.layers[i]);
  d.final_norm_w = b.f32("final_norm.w", D, 1);
  d.final_norm_b = b.f32("final_norm.b", D, 1);
  d.proj = b.q8("proj", P, D);
  d.proj_b = b.f32("proj.b", P, 1);
  d.up = b.q8("up", P * d.upsample, 3 * P);
  d.up_b = b.f32("up.b", P * d.upsample, 1);
  d.head_hidden = b.q8("head.hidden", P, P);
  d.head_hidden_b = b.f32("head.hidden.b", P, 1);
  // q8 accepts only multiples of 16 rows, so the output layer is stored padded: 4 speakers still
  // need 16 rows, and the bias matches.
  d.head_out = b.q8("head.out", round16(d.n_spk), P);
  d.head_out_b = b.f32("head.out.b", round16(d.n_spk), 1);
  d.sil = b.f32("sil", D, 1);
  // Also returns -1 if any lookup above failed, which is why those lines need no checks of their
  // own.
  return b.check_complete();
}

}  // namespace zelvor
