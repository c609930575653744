#pragma once
// Sticky readers for binding: after the first failure every later call does nothing, so binding
// code reads as a plain list and checks `ok()` where a value decides what follows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/model/container.h"

namespace zelvor {

class BindContext {
 public:
  BindContext(const uint8_t* file, const Container& c, char* reason, size_t reason_size);

  bool ok() const { return !failed_; }
  // Records the first failure; returns -1.
  __attribute__((format(printf, 2, 3))) int fail(const char* fmt, ...);

  // Params. A missing key, a wrong kind or a value out of range fails with the fixed messages.
  uint32_t whole(const char* key, uint32_t lo, uint32_t hi);
  float real(const char* key, float lo, float hi);
  // Looks a param up without reading it (marks it as used); null when absent.
  const uint8_t* find_param(const char* key);

  // Tensors: exact shape and type; f32 data are scanned for non-finite values.
  const float* f32(const char* name, uint32_t rows, uint32_t cols);
  Q8Matrix q8(const char* name, uint32_t rows, uint32_t cols);
  const float* f32(const std::string& name, uint32_t rows, uint32_t cols) {
    return f32(name.c_str(), rows, cols);
  }
  Q8Matrix q8(const std::string& name, uint32_t rows, uint32_t cols) {
    return q8(name.c_str(), rows, cols);
  }

  // Fails on the first param, then the first tensor, that no step looked up.
  int check_complete();

 private:
  const uint8_t* tensor_record(const char* name);

  const uint8_t* file_;
  const Container& c_;
  char* reason_;
  size_t reason_size_;
  bool failed_ = false;
  std::unordered_map<std::string_view, uint32_t> params_, tensors_;
  std::vector<bool> param_used_, tensor_used_;
};

}  // namespace zelvor
