// From the file's sample coding to floats in -1 to 1.

#include <cstring>

#include "engine/audio/audio_file_impl.h"

namespace zelvor::audio_detail {

// The byte is stored inverted. 0xFF gives u = 0 and the value 0; 0x00 gives segment 7, mantissa
// 15, so (252 << 7) - 132 = 32124, negated to about -0.98.
void build_mulaw_table(float* table) {
  for (int b = 0; b < 256; ++b) {
    int u = ~b & 0xFF;
    int segment = (u >> 4) & 7, mantissa = u & 0x0F;
    int v = (((mantissa << 3) + 0x84) << segment) - 0x84;
    table[b] = float(u & 0x80 ? -v : v) / 32768.0f;
  }
}

// Here a set top bit means positive. Segment 0 lacks the implied leading bit, so it ends at 248
// and segment 1 carries on at 264 with the same step of 16.
void build_alaw_table(float* table) {
  for (int b = 0; b < 256; ++b) {
    int a = b ^ 0x55;
    int segment = (a >> 4) & 7, mantissa = a & 0x0F;
    int v = segment == 0 ? mantissa * 16 + 8 : (mantissa * 16 + 0x108) << (segment - 1);
    table[b] = float(a & 0x80 ? v : -v) / 32768.0f;
  }
}

namespace {

int32_t pcm_value(const unsigned char* p, uint32_t n, bool big_endian) {
  uint32_t v = 0;
  if (big_endian) {
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | p[i];
  } else {
    for (uint32_t i = n; i-- > 0;) v = v << 8 | p[i];
  }
  // For three bytes the shift is 8: 0xFFFFFE becomes 0xFFFFFE00, and shifting back gives -2. n
  // must be 1 to 4, as n = 0 would shift by the full 32 bits.
  uint32_t shift = 32 - 8 * n;  // sign-extend through the top of the word
  return int32_t(v << shift) >> shift;
}

}  // namespace

void convert_frames(const Reader& r, const unsigned char* src, size_t frames, float* out) {
  const uint32_t n = r.info.bytes_per_sample;
  const size_t count = frames * r.info.channels;
  switch (r.info.format) {
    case kAudioFormatPcm: {
      if (n == 1 && !r.signed_8bit) {
        for (size_t i = 0; i < count; ++i) out[i] = float(int(src[i]) - 128) / 128.0f;
        break;
      }
      // Two bytes give 1 / 32768, so the lowest value maps to exactly -1 and the highest falls
      // just short of 1.
      const float scale = 1.0f / float(uint32_t{1} << (8 * n - 1));
      for (size_t i = 0; i < count; ++i) out[i] = float(pcm_value(src + i * n, n, r.big_endian)) * scale;
      break;
    }
    case kAudioFormatFloat:
      for (size_t i = 0; i < count; ++i) {
        unsigned char b[8];
        const unsigned char* p = src + i * n;
        // Puts the bytes in little-endian order, the order the memcpy below relies on the machine
        // using.
        for (uint32_t k = 0; k < n; ++k) b[k] = r.big_endian ? p[n - 1 - k] : p[k];
        if (n == 4) {
          float f;
          std::memcpy(&f, b, 4);
          out[i] = f;
        } else {
          double d;
          std::memcpy(&d, b, 8);
          out[i] = float(d);
        }
      }
      break;
    default:  // A-law, mu-law
      // One byte per sample, so i indexes src directly; the table must have been built beforehand,
      // as parse_fmt does.
      for (size_t i = 0; i < count; ++i) out[i] = r.law_table[src[i]];
      break;
  }
}

}  // namespace zelvor::audio_detail
