// Creating, resetting and freeing a diarizer; its arena and rotary tables.
#include "zelvor/diarizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/asr/features.h"
#include "engine/diar/diarizer_state.h"
#include "engine/model/model.h"
#include "engine/platform/cpu_topology.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

// Builds the working memory of a streaming diarizer and manages its life. Creation derives the
// sizes from the model's weights, then runs the same layout routine twice: once with no base to
// count bytes, once over the allocated arena to set the pointers. The pool is started and the
// rotary tables filled after that, since the tables live in the arena. Reset only rewinds the
// stream counters, and freeing releases the pool, the arena and the handle.
uint32_t round16(uint32_t v) { return (v + 15) / 16 * 16; }

// Hands out 64-byte aligned pieces of one allocation; a first pass with no base only counts.
struct ArenaCursor {
  // Null during the counting pass, when take returns null but still advances used.
  char* base = nullptr;
  uint64_t used = 0;
  bool overflow = false;
  template <class T>
  T* take(uint64_t count) {
    // Half the 64-bit range leaves headroom, so neither the rounding below nor the running sum can
    // wrap.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() / 2;
    if (count > limit / sizeof(T)) {
      overflow = true;
      return nullptr;
    }
    // Rounding each size up keeps the next piece aligned: 100 floats are 400 bytes and take 448.
    const uint64_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    if (used > limit - bytes) {
      overflow = true;
      return nullptr;
    }
    T* p = base ? reinterpret_cast<T*>(base + used) : nullptr;
    used += bytes;
    return p;
  }
};

DiarizerSizes sizes_of(const DiarizerWeights& w, const FeatureWeights& f, int threads) {
  DiarizerSizes z{};
  z.D = w.d_model;
  z.F = w.ff_dim;
  z.M = f.n_mels;
  z.N = f.n_fft;
  z.P = w.proj_dim;
  z.A = w.d_model / w.n_heads;
  z.K = w.n_spk;
  z.S = round16(w.n_spk);
  z.hop = f.hop_length;
  z.Z = w.stack;
  z.U = w.upsample;
  z.new_rows = w.chunk_left + w.chunk_len + w.chunk_right;
  // The longest sequence is a full cache, a full FIFO and one step's new rows, chunk context
  // included.
  z.W = w.cache_len + w.fifo_len + z.new_rows;
  z.W16 = round16(z.W);
  z.feature_frames = z.Z * z.new_rows;
  z.cache_cap = w.cache_len + w.fifo_len + w.chunk_len;
  z.fifo_cap = w.fifo_len + w.chunk_len;
  z.sample_cap = uint64_t(z.hop) * (uint64_t(z.Z) * z.new_rows + 2) + z.N + 65537;
  z.q8_cols = std::max({z.Z * z.M, z.D, z.F, 3 * z.P});
  z.bins = z.N / 2 + 1;
  z.feature_scratch = mel_frames_scratch(f);
  const size_t score_block = size_t(16) * z.W16;
  // A multiple of 16 floats is 64 bytes, so each thread's slice of the shared scratch starts on a
  // 64-byte boundary.
  z.thread_scratch =
      (score_block + std::max<size_t>(z.D, 256) + z.feature_scratch + 64 + 15) / 16 * 16;
  (void)threads;
  return z;
}

// Both passes must see the same sizes and thread count, or the pieces placed would outgrow the
// bytes counted. A new buffer needs only a take here.
void lay_out(Diarizer& d, ArenaCursor& a) {
  const DiarizerSizes& z = d.z;
  const DiarizerWeights& w = *d.w;
  const uint64_t W = z.W, WU = uint64_t(z.W) * z.U;
  d.samples = a.take<float>(z.sample_cap);
  d.cache = a.take<float>(uint64_t(z.cache_cap) * z.D);
  d.cache_post = a.take<float>(uint64_t(z.cache_cap) * z.K);
  d.fifo = a.take<float>(uint64_t(z.fifo_cap) * z.D);
  d.signal = a.take<float>(uint64_t(z.hop) * z.feature_frames + z.N);
  d.features = a.take<float>(uint64_t(z.feature_frames) * z.M);
  d.X = a.take<float>(W * z.D);
  d.x = a.take<float>(W * z.D);
  d.q = a.take<float>(W * z.D);
  d.k = a.take<float>(W * z.D);
  d.att = a.take<float>(W * z.D);
  d.hidden = a.take<float>(W * z.F);
  d.keys = a.take<float>(uint64_t(z.D) * z.W16);
  d.values = a.take<float>(uint64_t(z.D) * z.W16);
  // The quantized rows serve sequences both before and after upsampling, so the larger row count
  // decides.
  const uint64_t q8_rows = std::max<uint64_t>(WU, W);
  d.qa.data = a.take<int8_t>(q8_rows * z.q8_cols);
  d.qa.scales = a.take<float>(q8_rows * (z.q8_cols / 32 + 1));
  d.qb.data = a.take<int8_t>(q8_rows * z.q8_cols);
  d.qb.scales = a.take<float>(q8_rows * (z.q8_cols / 32 + 1));
  d.proj = a.take<float>(W * z.P);
  d.up = a.take<float>(WU * z.P);
  d.head = a.take<float>(WU * z.P);
  d.logits = a.take<float>(WU * z.S);
  d.prob = a.take<float>(WU * z.K);
  d.post = a.take<float>(W * z.K);
  d.rope_cos = a.take<float>(W * (z.A / 2));
  d.rope_sin = a.take<float>(W * (z.A / 2));
  d.scratch = a.take<float>(uint64_t(d.threads) * z.thread_scratch);
  d.scores = a.take<float>(uint64_t(z.cache_cap) * z.K);
  d.order = a.take<uint32_t>(uint64_t(z.K) * (z.cache_cap + w.sil_frames));
  d.cache_new = a.take<float>(uint64_t(w.cache_len) * z.D);
  d.post_new = a.take<float>(uint64_t(w.cache_len) * z.K);
}

void fill_rotary(Diarizer& d) {
  const uint32_t half = d.z.A / 2;
  for (uint32_t t = 0; t < d.z.W; ++t) {
    for (uint32_t i = 0; i < half; ++i) {
      // The product is rounded to float before the double-precision cosine and sine; computing it
      // in double could change the table's bits.
      const float angle = float(t) * d.w->rope_freq[i];
      d.rope_cos[size_t(t) * half + i] = float(std::cos(double(angle)));
      d.rope_sin[size_t(t) * half + i] = float(std::sin(double(angle)));
    }
  }
}

}  // namespace

uint32_t diarizer_speakers(const Model* model) {
  return model && model->diarizer ? model->diarizer->n_spk : 0;
}

uint32_t diarizer_frame_samples(const Model* model) {
  if (!model || !model->diarizer) return 0;
  // Multiplying before dividing keeps precision: a stack of 8, a hop of 160 and an upsample of 2
  // give 640 samples.
  return model->diarizer->stack * model->features.hop_length / model->diarizer->upsample;
}

Diarizer* diarizer_create(const Model* model, int32_t threads) {
  if (!model || !model->diarizer) return nullptr;
  Diarizer* d = new (std::nothrow) Diarizer;
  if (!d) return nullptr;
  // The model and its weights are borrowed, so the model must outlive the diarizer.
  d->model = model;
  d->w = model->diarizer.get();
  d->fw = &model->features;
  d->threads = threads < 1 ? cpu_cores() : threads;
  d->threads = std::clamp(d->threads, 1, cpu_thread_limit());
  d->z = sizes_of(*d->w, *d->fw, d->threads);
  ArenaCursor count;
  lay_out(*d, count);
  if (count.overflow || count.used > std::numeric_limits<size_t>::max()) {
    delete d;
    return nullptr;
  }
  // aligned_alloc wants a size that is a multiple of the alignment, which holds because every
  // piece was rounded to 64 bytes.
  d->arena = std::aligned_alloc(64, size_t(count.used));
  if (!d->arena) {
    delete d;
    return nullptr;
  }
  std::memset(d->arena, 0, size_t(count.used));
  ArenaCursor place;
  place.base = static_cast<char*>(d->arena);
  lay_out(*d, place);
  d->pool = pool_create(d->threads);
  if (!d->pool) {
    std::free(d->arena);
    delete d;
    return nullptr;
  }
  // The pool's own count replaces the requested one only after both layout passes have used the
  // latter.
  d->threads = pool_threads(d->pool);
  fill_rotary(*d);
  return d;
}

void diarizer_free(Diarizer* d) {
  if (!d) return;
  pool_destroy(d->pool);
  std::free(d->arena);
  delete d;
}

// Buffers keep their old contents; zero counts mark them empty, and the pool and rotary tables
// stay usable.
void diarizer_reset(Diarizer* d) {
  if (!d) return;
  d->received = 0;
  d->done = 0;
  d->base = 0;
  d->held = 0;
  d->fifo_count = 0;
  d->cache_count = 0;
  d->cache_posteriors = false;
}

}  // namespace zelvor
