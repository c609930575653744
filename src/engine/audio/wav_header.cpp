// The RIFF/WAVE and RF64 header, parsed strictly up to the first sample.

#include <cstdio>
#include <cstring>

#include "engine/audio/audio_file_impl.h"

namespace zelvor::audio_detail {
namespace {

// Bytes 2 to 15 of the base GUID the standard WAVE format codes share.
const unsigned char kBaseGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Plain PCM rounds its bits up to whole bytes, so 12 bits need 2 bytes. Extensible PCM states the
// container in bits and the used part in valid, so 20 valid bits in a 24-bit container of 3 bytes
// pass.
bool sample_size_fits(uint32_t format, bool extensible, uint32_t bits, uint32_t valid,
                      uint32_t bytes) {
  switch (format) {
    case kAudioFormatFloat:
      return (bytes == 4 || bytes == 8) && bits == 8 * bytes;
    case kAudioFormatPcm:
      if (bytes < 1 || bytes > 4 || valid == 0) return false;
      return extensible ? bits == 8 * bytes && valid <= bits : bytes == (bits + 7) / 8;
    default:  // A-law, mu-law
      return bytes == 1 && bits == 8;
  }
}

// Reads up to 40 bytes of the chunk and skips the rest, checking everything before it stores a
// field in r. On failure it puts the cause in reason and leaves the format fields as they were.
bool parse_fmt(Reader& r, uint32_t size, char* reason) {
  unsigned char b[40] = {};
  uint32_t head = size < 40 ? size : 40;
  // RIFF chunks are padded to an even length, so a 17-byte chunk takes one more byte. The sum is
  // 64-bit because size can be close to the 32-bit limit.
  if (!read_exact(r, b, head) || !skip_bytes(r, uint64_t(size - head) + (size & 1))) {
    std::snprintf(reason, kReasonSize, "a fmt chunk cut short");
    return false;
  }
  if (size < 16) {
    std::snprintf(reason, kReasonSize, "a %u-byte fmt chunk (16 at least)", size);
    return false;
  }
  uint32_t tag = le16(b), channels = le16(b + 2), rate = le32(b + 4);
  uint32_t block_align = le16(b + 12), bits = le16(b + 14);
  uint32_t format = tag, valid = bits;
  bool extensible = tag == 0xFFFE;
  if (extensible) {
    // The extension needs 22 bytes: valid bits, channel mask and GUID.
    if (size < 40 || le16(b + 16) < 22) {
      std::snprintf(reason, kReasonSize, "a WAVE_FORMAT_EXTENSIBLE fmt chunk too short to hold its format");
      return false;
    }
    if (std::memcmp(b + 26, kBaseGuidTail, 14) != 0) {
      std::snprintf(reason, kReasonSize, "an extensible format that is not one of the standard ones");
      return false;
    }
    // The GUID's first two bytes hold the real format code; its other 14 were compared above. From
    // here the checks treat it like a plain tag.
    format = le16(b + 24);
    valid = le16(b + 18);
  }
  if (format != kAudioFormatPcm && format != kAudioFormatFloat && format != kAudioFormatAlaw &&
      format != kAudioFormatMulaw) {
    std::snprintf(reason, kReasonSize, "format 0x%04x; this reads PCM, float, A-law and mu-law", format);
    return false;
  }
  if (channels == 0 || channels > 256) {
    std::snprintf(reason, kReasonSize, "%u channels", channels);
    return false;
  }
  if (rate == 0) {
    std::snprintf(reason, kReasonSize, "a sample rate of 0");
    return false;
  }
  // Guarantees a whole, nonzero number of bytes per sample, and a nonzero r.block for parse_wav to
  // divide by.
  if (block_align == 0 || block_align % channels != 0) {
    std::snprintf(reason, kReasonSize, "a block of %u bytes for %u channels", block_align, channels);
    return false;
  }
  uint32_t bytes = block_align / channels;
  if (!sample_size_fits(format, extensible, bits, valid, bytes)) {
    std::snprintf(reason, kReasonSize, "%u-bit samples in %u bytes for format %u", bits, bytes, format);
    return false;
  }
  r.info.sample_rate = rate;
  r.info.channels = channels;
  r.info.format = format;
  r.info.bytes_per_sample = bytes;
  r.block = block_align;
  // convert_frames looks samples up in this table, so it has to be filled before any are read.
  if (format == kAudioFormatMulaw) build_mulaw_table(r.law_table);
  if (format == kAudioFormatAlaw) build_alaw_table(r.law_table);
  return true;
}

}  // namespace

// Walks the chunks from the first chunk header, where the reader must stand, and returns true with
// the reader on the first sample byte. A fmt chunk has to come before data, since the frame count
// depends on its block size.
bool parse_wav(Reader& r, bool rf64, char* reason) {
  r.big_endian = false;
  r.signed_8bit = false;
  bool have_fmt = false;
  uint64_t ds64_data_size = 0;
  for (bool first = true;; first = false) {
    unsigned char h[8];
    if (!read_exact(r, h, 8)) {
      std::snprintf(reason, kReasonSize, have_fmt ? "no data chunk" : "no fmt chunk");
      return false;
    }
    const char* id = reinterpret_cast<const char*>(h);
    uint32_t size = le32(h + 4);
    // RF64 keeps its 64-bit sizes in ds64, which must come first so that the data size is known
    // when the data chunk turns up.
    if (rf64 && first) {
      if (std::memcmp(id, "ds64", 4) != 0) {
        std::snprintf(reason, kReasonSize, "an RF64 file whose first chunk is not ds64");
        return false;
      }
      unsigned char body[24];
      // The size test comes first, so size - 24 is not evaluated for a smaller chunk, where it
      // would wrap.
      if (size < 24 || !read_exact(r, body, 24) || !skip_bytes(r, uint64_t(size - 24) + (size & 1))) {
        std::snprintf(reason, kReasonSize, "a short ds64 chunk");
        return false;
      }
      ds64_data_size = le64(body + 8);
      continue;
    }
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (have_fmt) {
        std::snprintf(reason, kReasonSize, "two fmt chunks");
        return false;
      }
      if (!parse_fmt(r, size, reason)) return false;
      have_fmt = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!have_fmt) {
        std::snprintf(reason, kReasonSize, "a data chunk before the fmt chunk");
        return false;
      }
      // In plain RIFF this size marks a length not known when the header was written, so no frame
      // count is promised.
      if (size == 0xFFFFFFFFu && !rf64) {
        r.length_unknown = true;
        r.info.frames = kAudioFramesUnknown;
        r.data_left = kAudioFramesUnknown;
        r.frames_promised = kAudioFramesUnknown;
        return true;
      }
      // In RF64 the all-ones size refers to ds64; any other value is used as it stands.
      uint64_t length = size == 0xFFFFFFFFu ? ds64_data_size : size;
      uint64_t frames = length / r.block;
      r.info.frames = frames;
      // Drops a trailing partial frame: 10 bytes in blocks of 4 give 2 frames and leave 8 bytes to
      // read.
      r.data_left = frames * r.block;
      r.frames_promised = frames;
      return true;
    } else if (!skip_chunk(r, id, size, reason)) {
      return false;
    }
  }
}

}  // namespace zelvor::audio_detail
