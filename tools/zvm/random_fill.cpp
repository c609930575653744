/*
 * Makes tensor contents as fill functions that produce their bytes only when the Writer asks for
 * them, so a large random tensor costs almost no memory while it is queued. The add_ functions
 * wrap a fill in a TensorEntry and hand it to the Writer. Random fills build their generator
 * inside the call, so running one twice gives the same bytes.
 */
#include "zvm/random_fill.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/model/format.h"

namespace zelvor::zvm {

uint64_t stream_seed(uint64_t seed, const std::string& name) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  // Bytes are taken as unsigned, so the hash doesn't depend on whether char is signed.
  for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
  // The multiplier is odd, so for a given name two different seeds cannot give the same stream.
  return h ^ (seed * 0x9E3779B97F4A7C15ull);
}

Fill uniform_fill(uint64_t seed, const std::string& name, float lo, float hi) {
  uint64_t s = stream_seed(seed, name);
  return [s, lo, hi](uint8_t* dst, uint64_t size) {
    Rng rng(s);
    for (uint64_t i = 0; i + 4 <= size; i += 4) {
      float v = lo + (hi - lo) * (rng.uniform() * 0.5f + 0.5f);
      std::memcpy(dst + i, &v, 4);
    }
  };
}

Fill values_fill(std::vector<float> values) {
  auto data = std::make_shared<std::vector<float>>(std::move(values));
  return [data](uint8_t* dst, uint64_t size) {
    // Shorter data leaves the rest of dst untouched; the Writer zeroes its buffers first.
    std::memcpy(dst, data->data(), std::min<uint64_t>(size, data->size() * 4));
  };
}

Fill constant_fill(float value) {
  return [value](uint8_t* dst, uint64_t size) {
    for (uint64_t i = 0; i + 4 <= size; i += 4) std::memcpy(dst + i, &value, 4);
  };
}

namespace {

TensorEntry f32_entry(const std::string& name, uint32_t rows, uint32_t cols, Fill fill) {
  return {name, zvm_format::kTypeF32, cols == 1 ? 1u : 2u, rows, cols, uint64_t(rows) * cols * 4,
          std::move(fill)};
}

}  // namespace

void add_random_f32(Writer& w, uint64_t seed, const std::string& name, uint32_t rows,
                    uint32_t cols, float stddev, float mean) {
  // A uniform spread of half-width a has deviation a / sqrt(3): 1/3 needs a = 0.577.
  float a = stddev * std::sqrt(3.0f);
  w.tensor(f32_entry(name, rows, cols, uniform_fill(seed, name, mean - a, mean + a)));
}

void add_constant_f32(Writer& w, const std::string& name, uint32_t rows, uint32_t cols, float value) {
  w.tensor(f32_entry(name, rows, cols, constant_fill(value)));
}

void add_values_f32(Writer& w, const std::string& name, uint32_t rows, uint32_t cols,
                    std::vector<float> values) {
  w.tensor(f32_entry(name, rows, cols, values_fill(std::move(values))));
}

void add_random_q8(Writer& w, uint64_t seed, const std::string& name, uint32_t rows, uint32_t cols,
                   float stddev) {
  uint64_t s = stream_seed(seed, name);
  // Values are independent and identically distributed, so they are drawn straight in storage
  // order; no tiling pass is needed.
  Fill fill = [s](uint8_t* dst, uint64_t size) {
    Rng rng(s);
    for (uint64_t i = 0; i < size; i += 8) {
      // One draw supplies eight values, taken from the lowest byte up.
      uint64_t r = rng.next();
      for (uint64_t k = 0; k < 8 && i + k < size; ++k) {
        uint8_t b = uint8_t(r >> (8 * k));
        // -128 becomes -127, which therefore turns up twice as often as other values.
        dst[i + k] = b == 0x80 ? 0x81 : b;  // keep to -127..127
      }
    }
  };
  w.tensor({name, zvm_format::kTypeQ8, 2, rows, cols, uint64_t(rows) * cols, std::move(fill)});
  // Uniform integers in -127..127 have a standard deviation of about 127 / sqrt(3).
  add_constant_f32(w, name + ".scale", rows, 1, stddev * std::sqrt(3.0f) / 127.0f);
}

std::vector<float> to_panels(const std::vector<float>& m, uint32_t rows, uint32_t cols) {
  std::vector<float> out(size_t(rows) * cols);
  for (uint32_t k = 0; k < rows; ++k)
    for (uint32_t c = 0; c < cols; ++c)
      out[size_t(c / 16) * 16 * rows + size_t(k) * 16 + c % 16] = m[size_t(k) * cols + c];
  return out;
}

}  // namespace zelvor::zvm
