#pragma once
// Deterministic pseudo-random tensor contents: each tensor's stream depends only on the seed and
// its name, so adding or reordering tensors changes nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "zvm/writer.h"

namespace zelvor::zvm {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float uniform() { return float(int64_t(next() >> 40) - (int64_t(1) << 23)) * (1.0f / 8388608.0f); }

 private:
  uint64_t state_;
};

uint64_t stream_seed(uint64_t seed, const std::string& name);

// f32 values lo + (hi - lo) * u with u uniform in [0, 1), row-major.
Fill uniform_fill(uint64_t seed, const std::string& name, float lo, float hi);
// A float tensor holding these values.
Fill values_fill(std::vector<float> values);
Fill constant_fill(float value);

// Adds a random f32 tensor with the given mean and standard deviation (uniform distribution).
void add_random_f32(Writer& w, uint64_t seed, const std::string& name, uint32_t rows,
                    uint32_t cols, float stddev, float mean = 0.0f);
void add_constant_f32(Writer& w, const std::string& name, uint32_t rows, uint32_t cols, float value);
void add_values_f32(Writer& w, const std::string& name, uint32_t rows, uint32_t cols,
                    std::vector<float> values);
// Adds a random q8 matrix (values uniform in -127..127) and its NAME.scale, scaled so that the
// weights have the given standard deviation.
void add_random_q8(Writer& w, uint64_t seed, const std::string& name, uint32_t rows, uint32_t cols,
                   float stddev);

// Row-major rows x cols floats into the float panel layout (16 columns a panel, stride = rows).
std::vector<float> to_panels(const std::vector<float>& row_major, uint32_t rows, uint32_t cols);

}  // namespace zelvor::zvm
