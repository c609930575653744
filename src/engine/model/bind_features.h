#pragma once
// Binding pieces shared by both architectures: the log-mel front end and FFT tables.
#include <cstdint>
#include <vector>

#include "engine/model/bind_context.h"
#include "engine/model/weights.h"

namespace zelvor {

// Reads the front end's first params (sample_rate .. n_mels), in their fixed order.
void read_feature_params(BindContext& b, FeatureWeights& f);

// Binds mel.fb, mel.window and the twiddles, and builds the FFT plan and band ranges.
int bind_features(BindContext& b, FeatureWeights& f);

// Checks cos/sin tables of an FFT of size n against 2 pi i / n; "what" names the owner.
int check_twiddles(BindContext& b, const float* cos, const float* sin, uint32_t n, const char* what);

// Bit-reversal order of n/2 entries.
std::vector<uint16_t> bit_reversal(uint32_t half);

inline bool power_of_two(uint32_t x) { return x && !(x & (x - 1)); }
inline uint32_t round16(uint32_t x) { return (x + 15) / 16 * 16; }

}  // namespace zelvor
