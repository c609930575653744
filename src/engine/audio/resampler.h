#pragma once
// Polyphase windowed-sinc rate conversion whose output is aligned with its input (no delay)
// and whose length is the input length scaled by the rate ratio, rounded up.

#include <cstddef>
#include <cstdint>

namespace zelvor::audio_detail {

struct Resampler {
  uint32_t in_step = 0;   // input samples per filter period
  uint32_t out_step = 0;  // output samples per period, also the number of phases
  uint32_t half_width = 0;
  uint32_t span = 0;      // input samples one period looks at
  float* coefficients = nullptr;
  uint64_t* offsets = nullptr;  // per phase, into coefficients
  uint32_t* first = nullptr;    // per phase, first tap within the period's window
  uint32_t* lengths = nullptr;  // per phase, tap count
  float* history = nullptr;
  size_t history_fill = 0;
  size_t history_capacity = 0;
  float* scratch = nullptr;     // out_step floats for a last partial period
  uint64_t total_in = 0;
  uint64_t total_out = 0;
};

// Null for a rate outside 1 to 1,000,000 Hz, equal rates, or no memory.
Resampler* resampler_new(uint32_t input_rate, uint32_t output_rate);
void resampler_free(Resampler* rs);

// Output samples that n more input samples can add at most.
size_t resampler_bound(const Resampler& rs, size_t n);

// Takes all n samples, writing what they complete to out; returns the count written. out
// must have room for resampler_bound(n).
size_t resampler_push(Resampler& rs, const float* in, size_t n, float* out);

// Samples still owed for the input taken so far.
uint64_t resampler_owed(const Resampler& rs);

// Writes the owed samples to out (room for resampler_owed) and starts a fresh stream.
size_t resampler_flush(Resampler& rs, float* out);

}  // namespace zelvor::audio_detail
