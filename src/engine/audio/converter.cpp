// The channel mixer in front of the resampler: any channel count and rate in, mono at the
// output rate out.

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/audio/resampler.h"
#include "zelvor/audio.h"

namespace zelvor {

using audio_detail::Resampler;

namespace {

// Mixes interleaved frames down to one weighted channel, resamples when the rates differ, and
// collects the result in a growing output buffer. Configuring must come before feeding, and may be
// repeated mid-stream when the format changes. Draining lends out what has accumulated so far,
// while taking first flushes the resampler and then gives the buffer away. Mixing comes before
// resampling, so the resampler sees mono whatever the channel count.
constexpr size_t kInitialCapacity = 65536;
constexpr uint32_t kMaxChannels = 32;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kInvSqrt2 = 0.70710677f;

float speaker_weight(uint32_t bit) {
  switch (bit) {
    case 0x1: case 0x2: case 0x40: case 0x80: return 1.0f;  // fronts
    case 0x4: return kSqrt2;                                  // centre
    case 0x8: return 0.0f;                                    // low frequency
    default: return kInvSqrt2;                                // back, side, top
  }
}

}  // namespace

struct AudioConverter {
  uint32_t output_rate = 0;
  uint32_t input_rate = 0;
  uint32_t channels = 0;
  float weights[kMaxChannels] = {};
  Resampler* resampler = nullptr;
  float* mixed = nullptr;
  size_t mixed_capacity = 0;
  float* out = nullptr;
  size_t out_count = 0;
  size_t out_capacity = 0;
};

namespace {

// Room for `more` samples after the current output, growing by doubling.
bool reserve_output(AudioConverter& c, size_t more) {
  // After a take, the buffer is null and its capacity 0, so growth restarts from the initial size.
  // Holding 60,000 samples and needing 10,000 more doubles 65,536 to 131,072.
  size_t need = c.out_count + more;
  if (need <= c.out_capacity && c.out) return true;
  size_t cap = c.out_capacity ? c.out_capacity : kInitialCapacity;
  while (cap < need) cap *= 2;
  auto* grown = static_cast<float*>(std::realloc(c.out, cap * sizeof(float)));
  // A failed realloc leaves the old block intact, and c.out still points to it, so collected
  // samples survive.
  if (!grown) return false;
  c.out = grown;
  c.out_capacity = cap;
  return true;
}

bool flush_resampler(AudioConverter& c) {
  if (!c.resampler) return true;
  if (!reserve_output(c, size_t(audio_detail::resampler_owed(*c.resampler)))) return false;
  c.out_count += audio_detail::resampler_flush(*c.resampler, c.out + c.out_count);
  return true;
}

void set_weights(AudioConverter& c, uint32_t channels, uint32_t mask) {
  float by_bit[kMaxChannels];
  uint32_t seen = 0;
  // Channels follow the mask's set bits from lowest to highest, and bits beyond the channel count
  // are ignored.
  for (uint32_t bit = 0; bit < 32 && seen < channels; ++bit) {
    if (mask & (uint32_t{1} << bit)) by_bit[seen++] = speaker_weight(uint32_t{1} << bit);
  }
  float w[kMaxChannels];
  for (uint32_t k = 0; k < channels; ++k) {
    // The mask is used only if it names a speaker for every channel; otherwise, as with a mask of
    // 0, weights come from the channel count alone.
    if (seen == channels) {
      w[k] = by_bit[k];
    } else if (channels == 1) {
      w[k] = kSqrt2;
    } else if (channels == 6 || channels == 8) {
      static const float kSurround[4] = {1.0f, 1.0f, kSqrt2, 0.0f};
      w[k] = k < 4 ? kSurround[k] : kInvSqrt2;
    } else {
      w[k] = 1.0f;
    }
  }
  float sum = 0.0f;
  for (uint32_t k = 0; k < channels; ++k) sum += w[k];
  // Weights are scaled to sum to 1, so a mix of full-scale channels stays at full scale. Six
  // channels without a mask sum to about 4.83, giving each front 0.207 and the centre 0.293. If
  // all weights are 0, as for a lone low-frequency channel, the channels are averaged instead.
  for (uint32_t k = 0; k < channels; ++k) c.weights[k] = sum > 0.0f ? w[k] / sum : 1.0f / float(channels);
}

}  // namespace

AudioConverter* audio_converter_new(uint32_t output_rate) {
  auto* c = new (std::nothrow) AudioConverter;
  if (!c) return nullptr;
  c->output_rate = output_rate;
  c->mixed = static_cast<float*>(std::malloc(kInitialCapacity * sizeof(float)));
  c->out = static_cast<float*>(std::malloc(kInitialCapacity * sizeof(float)));
  if (!c->mixed || !c->out) {
    audio_converter_free(c);
    return nullptr;
  }
  c->mixed_capacity = kInitialCapacity;
  c->out_capacity = kInitialCapacity;
  return c;
}

int audio_converter_configure(AudioConverter* c, uint32_t input_rate, uint32_t channels,
                              uint32_t channel_mask) {
  if (!c || channels == 0 || channels > kMaxChannels || input_rate == 0) return -1;
  set_weights(*c, channels, channel_mask);
  c->channels = channels;
  // A change of channels or mask alone needs only the new weights; the resampler keeps its state
  // and the stream continues unbroken.
  if (input_rate == c->input_rate) return 0;
  // The old rate's tail belongs to the stream: flush it before switching.
  if (!flush_resampler(*c)) return -1;
  audio_detail::resampler_free(c->resampler);
  c->resampler = nullptr;
  c->input_rate = input_rate;
  if (input_rate == c->output_rate) return 0;
  c->resampler = audio_detail::resampler_new(input_rate, c->output_rate);
  return c->resampler ? 0 : -1;
}

int audio_converter_feed(AudioConverter* c, const float* frames, size_t frame_count) {
  if (!c || c->channels == 0) return -1;
  // A failed reconfiguration leaves a rate the converter cannot serve.
  if (c->input_rate != c->output_rate && !c->resampler) return -1;
  const uint32_t ch = c->channels;
  while (frame_count > 0) {
    // Each pass is limited to what the mixing buffer holds: 200,000 frames take three passes of
    // 65,536 and one of 3,392.
    size_t n = frame_count < c->mixed_capacity ? frame_count : c->mixed_capacity;
    size_t more = c->resampler ? audio_detail::resampler_bound(*c->resampler, n) : n;
    if (!reserve_output(*c, more)) return -1;
    // Without a resampler, the mix is written straight into the output. The pointer is taken after
    // reserve_output, which may have moved the buffer.
    float* mixed = c->resampler ? c->mixed : c->out + c->out_count;
    for (size_t i = 0; i < n; ++i) {
      const float* f = frames + i * ch;
      float acc = 0.0f;
      for (uint32_t k = 0; k < ch; ++k) acc += c->weights[k] * f[k];
      mixed[i] = acc;
    }
    if (c->resampler) {
      c->out_count += audio_detail::resampler_push(*c->resampler, c->mixed, n, c->out + c->out_count);
    } else {
      c->out_count += n;
    }
    frames += n * ch;
    frame_count -= n;
  }
  return 0;
}

int audio_converter_drain(AudioConverter* c, const float** samples, size_t* count) {
  if (!c || !samples || !count) return -1;
  *samples = c->out;
  *count = c->out_count;
  // The samples stay in the converter's own buffer, and the next feed writes over them from the
  // start, so the caller must use or copy them first. The resampler's tail is not included.
  c->out_count = 0;
  return 0;
}

int audio_converter_take(AudioConverter* c, float** samples, size_t* count) {
  if (!c || !samples || !count) return -1;
  if (!flush_resampler(*c)) return -1;
  if (c->out_count == 0) {
    *samples = nullptr;
    *count = 0;
    return 0;
  }
  *samples = c->out;
  *count = c->out_count;
  // The caller now owns the block, which came from malloc or realloc and so must be released with
  // free. Clearing the pointer keeps audio_converter_free from releasing it too.
  c->out = nullptr;
  c->out_count = 0;
  c->out_capacity = 0;
  return 0;
}

void audio_converter_free(AudioConverter* c) {
  if (!c) return;
  audio_detail::resampler_free(c->resampler);
  std::free(c->mixed);
  std::free(c->out);
  delete c;
}

}  // namespace zelvor
