/*
 * Finds a model file's params and tensors by name, checks them against what the binding code
 * expects, and returns values or pointers into the file's own bytes. The constructor indexes both
 * record tables, and each successful lookup marks its record as used, so that check_complete can
 * finally report records nobody asked for. The first failure sets failed_ and writes the message;
 * from then on the typed readers return zero, null or an empty matrix.
 */
#include "engine/model/bind_context.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/model/format.h"

namespace zelvor {

namespace f = zvm_format;

// c_ is a reference and the maps are keyed by string_view, so the container and its tables must
// outlive this object.
BindContext::BindContext(const uint8_t* file, const Container& c, char* reason, size_t rs)
    : file_(file), c_(c), reason_(reason), reason_size_(rs) {
  param_used_.assign(c.param_count, false);
  tensor_used_.assign(c.tensor_count, false);
  // emplace keeps the first of two equal keys. The second is then never marked as used, so
  // check_complete rejects a file with duplicates; the same holds for tensors below.
  for (uint32_t i = 0; i < c.param_count; ++i)
    params_.emplace(fixed_text(c.params + i * f::kParamSize, f::kKeyLen), i);
  for (uint32_t i = 0; i < c.tensor_count; ++i)
    tensors_.emplace(fixed_text(c.tensors + i * f::kTensorSize, f::kTensorNameLen), i);
}

int BindContext::fail(const char* fmt, ...) {
  // Keeps the first message, since later failures are often only consequences of it. The return
  // value is -1 either way, so callers can return it directly.
  if (failed_) return -1;
  failed_ = true;
  if (reason_ && reason_size_) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reason_, reason_size_, fmt, ap);
    va_end(ap);
  }
  return -1;
}

// Neither records a failure for a missing key nor looks at failed_, so it suits optional params;
// whole and real add the error themselves.
const uint8_t* BindContext::find_param(const char* key) {
  auto it = params_.find(key);
  if (it == params_.end()) return nullptr;
  param_used_[it->second] = true;
  return c_.params + it->second * f::kParamSize;
}

// Both bounds are inclusive. Failure returns 0, which may also be a legal value, so only ok()
// tells them apart.
uint32_t BindContext::whole(const char* key, uint32_t lo, uint32_t hi) {
  if (failed_) return 0;
  const uint8_t* p = find_param(key);
  if (!p) return fail("no param %s", key), 0;
  uint32_t value = read_u32(p + f::kValueAt);
  if (read_u32(p + f::kKindAt) != f::kKindWhole || value < lo || value > hi)
    return fail("param %s is not a whole number in [%u, %u]", key, lo, hi), 0;
  return value;
}

float BindContext::real(const char* key, float lo, float hi) {
  if (failed_) return 0;
  const uint8_t* p = find_param(key);
  if (!p) return fail("no param %s", key), 0;
  uint32_t bits = read_u32(p + f::kValueAt);
  float value;
  // Copies the bit pattern, not the number: 0x3F800000 becomes 1.0.
  std::memcpy(&value, &bits, 4);
  // Written so that a NaN is never accepted.
  if (read_u32(p + f::kKindAt) != f::kKindReal || !(value >= lo && value <= hi))
    return fail("param %s is not a number in [%g, %g]", key, double(lo), double(hi)), 0;
  return value;
}

const uint8_t* BindContext::tensor_record(const char* name) {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) return fail("no tensor %s", name), nullptr;
  // Marked before the caller checks type and shape; a mismatch there fails the whole binding
  // anyway.
  tensor_used_[it->second] = true;
  return c_.tensors + it->second * f::kTensorSize;
}

namespace {

const char* type_name(uint32_t type) { return type == f::kTypeQ8 ? "q8" : "f32"; }

}  // namespace

const float* BindContext::f32(const char* name, uint32_t rows, uint32_t cols) {
  if (failed_) return nullptr;
  const uint8_t* t = tensor_record(name);
  if (!t) return nullptr;
  uint32_t type = read_u32(t + f::kTypeAt), dims = read_u32(t + f::kDimsAt);
  uint32_t r = read_u32(t + f::kRowsAt), c = read_u32(t + f::kColsAt);
  // A single column means a one-dimensional tensor: a request for 512 by 1 needs dims 1, and a
  // record of 512 by 1 with dims 2 is refused.
  if (type != f::kTypeF32 || dims != (cols == 1 ? 1u : 2u) || r != rows || c != cols)
    return fail("tensor %s is %s %ux%u; the model's is f32 %ux%u", name, type_name(type), r, c,
                rows, cols),
           nullptr;
  const uint8_t* data = file_ + read_u64(t + f::kOffsetAt);
  // Widened before multiplying, as 65536 by 65536 would wrap to 0 in 32 bits and skip the scan.
  uint64_t n = uint64_t(rows) * cols;
  // Exponent bits all ones: an infinity or a NaN. Read as integers so nothing is assumed about
  // how the compiler treats non-finite floats.
  for (uint64_t i = 0; i < n; ++i)
    if ((read_u32(data + 4 * i) & 0x7F800000u) == 0x7F800000u)
      return fail("tensor %s: element %llu is not finite", name, (unsigned long long)i), nullptr;
  // Points into the file without copying, so the file's bytes must stay in place for as long as
  // the weights are used.
  return reinterpret_cast<const float*>(data);
}

Q8Matrix BindContext::q8(const char* name, uint32_t rows, uint32_t cols) {
  if (failed_) return {};
  const uint8_t* t = tensor_record(name);
  if (!t) return {};
  uint32_t type = read_u32(t + f::kTypeAt), dims = read_u32(t + f::kDimsAt);
  uint32_t r = read_u32(t + f::kRowsAt), c = read_u32(t + f::kColsAt);
  if (type != f::kTypeQ8 || dims != 2 || r != rows || c != cols)
    return fail("tensor %s is %s %ux%u; the model's is q8 %ux%u", name, type_name(type), r, c,
                rows, cols),
           Q8Matrix{};
  // Checks the requested shape, which by now equals the stored one, against the kernels' group and
  // block sizes: 48 by 64 passes, 40 by 64 does not.
  if (rows % 16 || cols % 32 || cols > kQ8MaxCols)
    return fail("tensor %s: a q8 matrix is 16 rows by 32 columns at a time, and at most %d columns",
                name, int(kQ8MaxCols)),
           Q8Matrix{};
  // The row scales live in a companion tensor, "stack.scale" for "stack". Reading it through f32
  // checks its length, rejects non-finite scales and marks it as used.
  std::string scale_name = std::string(name) + ".scale";
  const float* scales = f32(scale_name.c_str(), rows, 1);
  if (!scales) return {};
  Q8Matrix m;
  m.data = reinterpret_cast<const int8_t*>(file_ + read_u64(t + f::kOffsetAt));
  m.scales = scales;
  m.rows = rows;
  m.cols = cols;
  return m;
}

// Must come after all other lookups, since anything not yet asked for counts as unknown.
int BindContext::check_complete() {
  if (failed_) return -1;
  for (uint32_t i = 0; i < c_.param_count; ++i)
    if (!param_used_[i])
      return fail("param %s is not one this model has",
                  fixed_text(c_.params + i * f::kParamSize, f::kKeyLen).data());
  for (uint32_t i = 0; i < c_.tensor_count; ++i)
    if (!tensor_used_[i])
      return fail("tensor %s is not part of the model",
                  fixed_text(c_.tensors + i * f::kTensorSize, f::kTensorNameLen).data());
  return 0;
}

}  // namespace zelvor
