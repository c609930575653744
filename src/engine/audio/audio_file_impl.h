#pragma once
// The reader's handle and the helpers its header parsers share.

#include <cstddef>
#include <cstdint>

#include "zelvor/audio.h"

namespace zelvor::audio_detail {

constexpr size_t kReadBufferSize = 65536;
constexpr size_t kReasonSize = 160;

struct Reader {
  int fd = -1;
  bool owns_fd = false;
  AudioFileInfo info;
  uint32_t block = 0;             // bytes per frame
  uint64_t data_left = 0;         // kAudioFramesUnknown: read to the end of the file
  bool length_unknown = false;
  bool big_endian = false;
  bool signed_8bit = false;
  uint64_t frames_promised = 0;
  bool ended_early = false;
  bool read_error = false;
  bool stopped = false;           // nothing more is read from the stream
  unsigned char* buffer = nullptr;
  size_t fill = 0;
  size_t pos = 0;
  float law_table[256] = {};
};

// Reads up to n bytes, retrying interruptions; returns the bytes read. Sets *failed when the
// stream reported an error (as opposed to its end).
size_t read_stream(int fd, void* dst, size_t n, bool* failed);

// Reads exactly n bytes; false on a short read or an error.
bool read_exact(Reader& r, void* dst, size_t n);

// Discards n bytes by reading; false when the stream ends first.
bool skip_bytes(Reader& r, uint64_t n);

// Skips a chunk's body of `size` bytes and its pad byte; on failure writes
// "a %.4s chunk cut short" into reason.
bool skip_chunk(Reader& r, const char id[4], uint64_t size, char* reason);

// Each parser reads from just after the 12-byte header to the first sample; on failure it
// writes the reason (kReasonSize bytes) and returns false.
bool parse_wav(Reader& r, bool rf64, char* reason);
bool parse_aiff(Reader& r, bool aifc, char* reason);

void build_mulaw_table(float* table);
void build_alaw_table(float* table);

// Converts `frames` frames of the file's coding at `src` to interleaved floats.
void convert_frames(const Reader& r, const unsigned char* src, size_t frames, float* out);

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const unsigned char* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
inline uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

}  // namespace zelvor::audio_detail
