#pragma once
// Structural check of a mapped .zvm file: every rule about the layout, before anything reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvor {

enum class Architecture { recognizer, diarizer };

// Views into a checked file; everything points into the caller's bytes.
struct Container {
  Architecture arch = Architecture::recognizer;
  std::string_view name;
  const uint8_t* params = nullptr;  // param_count records
  uint32_t param_count = 0;
  const uint8_t* tensors = nullptr;  // tensor_count records
  uint32_t tensor_count = 0;
  const uint8_t* vocab = nullptr;
  uint64_t vocab_size = 0;
  const char* metadata = nullptr;
  uint64_t metadata_size = 0;
  uint64_t data_offset = 0;
};

// Runs the checks in their fixed order; on the first failure writes its message into reason
// (cut to size) and returns -1.
int container_check(const uint8_t* bytes, uint64_t size, Container& out, char* reason,
                    size_t reason_size);

// The text of a fixed text field (1 to n-1 bytes, a NUL, then only NULs), or an empty view when
// the field breaks that rule.
std::string_view fixed_text(const uint8_t* field, size_t n);

inline uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t read_u64(const uint8_t* p) { return read_u32(p) | uint64_t(read_u32(p + 4)) << 32; }

}  // namespace zelvor
