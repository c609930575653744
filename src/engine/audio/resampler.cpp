/*
 * Converts a stream of floats from one sample rate to another with a bank of windowed-sinc
 * filters, one per output position in a repeating period. resampler_new reduces the rates to
 * in_step inputs for out_step outputs and computes the filters. Samples then gather in history;
 * resampler_push filters the whole periods that fit and keeps the tail as context for the next
 * call. resampler_flush pads with zeros to bring out what is still owed, which follows from
 * total_in and total_out, and then resets the state.
 */
#include "engine/audio/resampler.h"

#include "engine/kernels/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace zelvor::audio_detail {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sinc under a squared-cosine window that reaches zero at y = 6 and -6. Clamping puts points
// further out at that zero, which rounds to 0.0f, so resampler_new can trim them. The leading
// scale offsets the widening of the sinc and keeps the sum of the taps near 1.
double kernel_at(double x, double scale) {
  double y = std::clamp(scale * x, -6.0, 6.0);
  double sinc = y == 0.0 ? 1.0 : std::sin(kPi * y) / (kPi * y);
  double c = std::cos(kPi * y / 12.0);
  return scale * sinc * c * c;
}

// The zeros stand in for input before the stream starts, so phase 0 of the first period is centred
// on the first real sample.
void reset_history(Resampler& rs) {
  std::fill(rs.history, rs.history + rs.half_width, 0.0f);
  rs.history_fill = rs.half_width;
  rs.total_in = 0;
  rs.total_out = 0;
}

// Computes every whole period the history holds, writes them to out and drops their input.
size_t run_periods(Resampler& rs, float* out) {
  // Without this the unsigned subtraction below would wrap.
  if (rs.history_fill < rs.span) return 0;
  // With in_step 3 and span 41, a fill of 50 gives 9 / 3 + 1 = 4 periods; 12 samples are dropped
  // and 38 stay.
  uint32_t periods = uint32_t((rs.history_fill - rs.span) / rs.in_step + 1);
  filterbank(out, rs.history, periods, rs.in_step, rs.out_step, rs.coefficients, rs.offsets,
             rs.first, rs.lengths);
  size_t used = size_t(periods) * rs.in_step;
  // What stays is shorter than span but at least 2 * half_width long, the overlap the next period
  // needs. Source and target can overlap, hence memmove.
  std::memmove(rs.history, rs.history + used, (rs.history_fill - used) * sizeof(float));
  rs.history_fill -= used;
  size_t produced = size_t(periods) * rs.out_step;
  rs.total_out += produced;
  return produced;
}

}  // namespace

Resampler* resampler_new(uint32_t input_rate, uint32_t output_rate) {
  if (input_rate < 1 || input_rate > 1000000 || output_rate < 1 || output_rate > 1000000 ||
      input_rate == output_rate)
    return nullptr;
  // Zeroed memory leaves the pointers null, so resampler_free can clean up after a partly failed
  // allocation.
  auto* rs = static_cast<Resampler*>(std::calloc(1, sizeof(Resampler)));
  if (!rs) return nullptr;
  uint32_t g = std::gcd(input_rate, output_rate);
  rs->in_step = input_rate / g;
  rs->out_step = output_rate / g;
  const double in_step = rs->in_step, out_step = rs->out_step;
  // Just under the smaller step, so downsampling removes what the output rate cannot hold. For
  // 48000 to 16000 the steps are 3 and 1, cutoff 0.99, scale 0.33, half_width ceil(18.18) = 19 and
  // span 41.
  const double cutoff = 0.99 * std::min(in_step, out_step);
  const double scale = cutoff / in_step;
  const uint32_t h = uint32_t(std::ceil(6.0 * in_step / cutoff));
  rs->half_width = h;
  rs->span = rs->in_step + 2 * h;
  const size_t per_phase = size_t(std::ceil(12.0 * in_step / cutoff)) + 4;
  rs->coefficients = static_cast<float*>(std::malloc(per_phase * rs->out_step * sizeof(float)));
  rs->offsets = static_cast<uint64_t*>(std::malloc(rs->out_step * sizeof(uint64_t)));
  rs->first = static_cast<uint32_t*>(std::malloc(rs->out_step * sizeof(uint32_t)));
  rs->lengths = static_cast<uint32_t*>(std::malloc(rs->out_step * sizeof(uint32_t)));
  // Twice the span guarantees room: the fill is below span between calls, so resampler_push can
  // add samples on each pass.
  rs->history_capacity = 2 * size_t(rs->span) +
                         (rs->in_step < 128 ? 4096 : std::min<size_t>(32 * size_t(rs->in_step), 65536));
  rs->history = static_cast<float*>(std::malloc(rs->history_capacity * sizeof(float)));
  rs->scratch = static_cast<float*>(std::malloc(rs->out_step * sizeof(float)));
  if (!rs->coefficients || !rs->offsets || !rs->first || !rs->lengths || !rs->history || !rs->scratch) {
    resampler_free(rs);
    return nullptr;
  }

  std::vector<float> taps;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < rs->out_step; ++i) {
    const double at = double(i) / out_step;
    // One extra tap on each side guards against rounding; the surplus comes out as zeros and is
    // trimmed below.
    double lo = std::floor((at - 6.0 / cutoff) * in_step + h) - 1.0;
    double hi = std::ceil((at + 6.0 / cutoff) * in_step + h) + 1.0;
    uint32_t f = uint32_t(std::max(lo, 0.0));
    uint32_t j = uint32_t(std::min(hi, double(rs->span - 1)));
    taps.clear();
    for (uint32_t p = f; p <= j; ++p) {
      // Distance in input samples from tap p to output i, where p = h is the period's own first
      // input. With steps 147 and 160, output 1 lies 0.91875 samples after it.
      double x = double(p) - double(h) - double(i) * in_step / out_step;
      taps.push_back(float(kernel_at(x, scale)));
    }
    size_t b = 0, e = taps.size();
    while (b < e && taps[b] == 0.0f) ++b;
    while (e > b && taps[e - 1] == 0.0f) --e;
    e = std::min(e, b + per_phase);  // never past the phase's share; the window is narrower
    rs->first[i] = f + uint32_t(b);
    rs->lengths[i] = uint32_t(e - b);
    rs->offsets[i] = offset;
    std::copy(taps.begin() + long(b), taps.begin() + long(e), rs->coefficients + offset);
    offset += e - b;
  }
  reset_history(*rs);
  return rs;
}

void resampler_free(Resampler* rs) {
  if (!rs) return;
  std::free(rs->coefficients);
  std::free(rs->offsets);
  std::free(rs->first);
  std::free(rs->lengths);
  std::free(rs->history);
  std::free(rs->scratch);
  std::free(rs);
}

// Counts the n samples plus up to a span already held, with two periods to spare.
size_t resampler_bound(const Resampler& rs, size_t n) {
  return size_t(rs.out_step) * ((n + rs.span) / rs.in_step + 2);
}

size_t resampler_push(Resampler& rs, const float* in, size_t n, float* out) {
  size_t written = 0;
  rs.total_in += n;
  while (n > 0) {
    size_t room = rs.history_capacity - rs.history_fill;
    size_t k = std::min(room, n);
    std::memcpy(rs.history + rs.history_fill, in, k * sizeof(float));
    rs.history_fill += k;
    in += k;
    n -= k;
    written += run_periods(rs, out + written);
  }
  return written;
}

uint64_t resampler_owed(const Resampler& rs) {
  // Rounds up: 10 inputs at steps 3 and 1 owe (10 + 2) / 3 = 4 outputs.
  uint64_t owed = (uint64_t(rs.out_step) * rs.total_in + rs.in_step - 1) / rs.in_step;
  return owed > rs.total_out ? owed - rs.total_out : 0;
}

size_t resampler_flush(Resampler& rs, float* out) {
  const uint64_t owed = resampler_owed(rs);
  size_t written = 0;
  while (written < owed) {
    // Zeros act as the input after the end, giving the last real samples their right-hand context.
    std::fill(rs.history + rs.history_fill, rs.history + rs.history_capacity, 0.0f);
    rs.history_fill = rs.history_capacity;
    uint32_t periods = uint32_t((rs.history_fill - rs.span) / rs.in_step + 1);
    uint64_t whole = (owed - written) / rs.out_step;
    if (whole > 0) {
      uint32_t p = uint32_t(std::min<uint64_t>(periods, whole));
      filterbank(out + written, rs.history, p, rs.in_step, rs.out_step, rs.coefficients,
                 rs.offsets, rs.first, rs.lengths);
      written += size_t(p) * rs.out_step;
      size_t used = size_t(p) * rs.in_step;
      std::memmove(rs.history, rs.history + used, (rs.history_fill - used) * sizeof(float));
      rs.history_fill -= used;
    } else {
      // The filterbank writes a full period, which could overrun out here, so it goes to scratch
      // and the owed part is copied.
      filterbank(rs.scratch, rs.history, 1, rs.in_step, rs.out_step, rs.coefficients, rs.offsets,
                 rs.first, rs.lengths);
      size_t rest = size_t(owed - written);
      std::memcpy(out + written, rs.scratch, rest * sizeof(float));
      written += rest;
    }
  }
  reset_history(rs);
  return written;
}

}  // namespace zelvor::audio_detail
