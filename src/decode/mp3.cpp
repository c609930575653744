/*
 * Works out how much of a decoded MP3 to cut so that samples added by encoder and decoder are not
 * kept. The reader steps over leading ID3 tags, finds the first frame that a second one confirms,
 * and looks inside it for a Xing or Info header and the delay and padding behind it. That result
 * goes to one of two functions, chosen by which decoder made the samples, since the two leave
 * different amounts at the front. An empty range from either means that it asks for no trim.
 */
#include "decode/mp3.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace zelvor {
namespace {

// Decoder delay ffmpeg's MP3 decoder leaves in its output when it has no LAME information.
constexpr uint32_t kFfmpegDecoderDelay = 529;

struct FrameHeader {
  bool mpeg1 = false;
  uint32_t sample_rate = 0;
  uint32_t samples_per_frame = 0;
  uint32_t length = 0;
  bool mono = false;
};

// Needs four readable bytes at p. Only Layer III passes; bitrate index 15 and rate index 3 must be
// refused because they would read past the tables, and index 0 gives no bitrate to compute a
// length from.
bool parse_header(const unsigned char* p, FrameHeader* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  uint32_t version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  uint32_t layer = (p[1] >> 1) & 3;
  uint32_t bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return false;
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  static const uint32_t kBitratesV1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const uint32_t kBitratesV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  h->mpeg1 = version == 3;
  // MPEG 2 halves the base rate and MPEG 2.5 quarters it: 44100 becomes 22050 or 11025.
  h->sample_rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  h->samples_per_frame = h->mpeg1 ? 1152 : 576;
  uint32_t kbps = h->mpeg1 ? kBitratesV1[bitrate_index] : kBitratesV2[bitrate_index];
  // The division drops the fraction and the padding bit adds one byte: MPEG 1 at 128 kbps and
  // 44100 Hz gives 144 * 128000 / 44100 = 417, or 418 when padded.
  h->length = (h->samples_per_frame / 8) * kbps * 1000 / h->sample_rate + ((p[2] >> 1) & 1);
  h->mono = (p[3] >> 6) == 3;
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<Mp3GaplessInfo> read_mp3_gapless_info(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  long file_length = std::ftell(f.get());
  if (file_length < 0) return std::nullopt;
  const uint64_t length = uint64_t(file_length);

  unsigned char head[10];
  uint64_t at = 0;
  bool have_head = std::fseek(f.get(), 0, SEEK_SET) == 0 && std::fread(head, 1, 10, f.get()) == 10;
  // Tags can follow one another, so up to four are skipped, each checked at the place where the
  // last one ended.
  for (int tags = 0; tags < 4 && have_head && std::memcmp(head, "ID3", 3) == 0; ++tags) {
    for (int i = 6; i < 10; ++i)
      if (head[i] >= 0x80) return std::nullopt;
    // Each size byte carries seven bits, hence the refusal of a set top bit above. Bytes 0, 0, 2,
    // 1 give 2 * 128 + 1 = 257, so a tag at 0 ends at 267, or at 277 with the ten-byte footer that
    // flag 0x10 announces.
    uint64_t size = uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 | head[9];
    uint64_t end = at + 10 + size + ((head[5] & 0x10) ? 10 : 0);
    if (end >= length) return std::nullopt;
    at = end;
    have_head = std::fseek(f.get(), long(at), SEEK_SET) == 0 && std::fread(head, 1, 10, f.get()) == 10;
  }

  unsigned char buf[8192];
  if (std::fseek(f.get(), long(at), SEEK_SET) != 0) return std::nullopt;
  size_t n = std::fread(buf, 1, sizeof buf, f.get());

  FrameHeader first;
  size_t pos = 0;
  bool found = false;
  // Sync bits also turn up by chance, so a candidate counts only if another header with the same
  // rate and version stands exactly one frame length later. Starts are limited to the first 4096
  // bytes; the longest frame is 1441 bytes, so the second header still lies within a full buffer.
  for (size_t i = 0; i + 4 <= n && i < 4096; ++i) {
    FrameHeader h, next;
    if (!parse_header(buf + i, &h) || h.length < 5) continue;
    size_t j = i + h.length;
    if (j + 4 > n || !parse_header(buf + j, &next)) continue;
    if (next.sample_rate != h.sample_rate || next.mpeg1 != h.mpeg1) continue;
    first = h;
    pos = i;
    found = true;
    break;
  }
  if (!found || pos + first.length > n) return std::nullopt;

  Mp3GaplessInfo info;
  info.sample_rate = first.sample_rate;
  info.samples_per_frame = first.samples_per_frame;
  const unsigned char* frame = buf + pos;
  const size_t frame_length = first.length;
  size_t side = first.mpeg1 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
  // Right after the side information, with or without a CRC: encoders (LAME among them) do
  // not move the tag by the CRC's two bytes, and neither do decoders looking for it.
  size_t off = 4 + side;
  // Without the header the file is still a known MP3: rate and frame size are returned and the
  // has_ flags stay false.
  if (frame_length < off + 4 || (std::memcmp(frame + off, "Xing", 4) != 0 && std::memcmp(frame + off, "Info", 4) != 0))
    return info;
  info.has_info_header = true;
  if (frame_length < off + 8) return std::nullopt;
  uint32_t flags = be32(frame + off + 4);
  // Optional fields follow in flag order, so each one present moves the extension along. With all
  // four flags, ext is off + 8 + 112.
  size_t ext = off + 8;
  if (flags & 1) {
    if (frame_length < off + 12) return std::nullopt;
    info.frame_count = be32(frame + off + 8);
    info.has_frame_count = info.frame_count != 0;
    ext += 4;
  }
  if (flags & 2) ext += 4;
  if (flags & 4) ext += 100;
  if (flags & 8) ext += 4;
  if (frame_length >= ext + 24 && frame[ext] != 0) {
    const unsigned char* lame = frame + ext;
    bool printable = true;
    for (int i = 0; i < 9; ++i)
      if (lame[i] != 0 && (lame[i] < 0x20 || lame[i] > 0x7E)) printable = false;
    if (printable) {
      // Delay and padding are 12 bits each, packed in three bytes: 24 04 51 in hex gives 0x240 =
      // 576 and 0x451 = 1105. Reading up to byte 23 is why 24 bytes are required above.
      info.encoder_delay = uint32_t(lame[21]) << 4 | lame[22] >> 4;
      info.padding = uint32_t(lame[22] & 0x0F) << 8 | lame[23];
      std::memcpy(info.encoder, lame, 4);
      info.has_delay = info.has_padding = true;
    }
  }
  return info;
}

namespace {

// Seconds of real audio: 100 frames of 1152 less 576 and 1105 leave 113519 samples, about 2.574 s
// at 44100 Hz. The total is 64-bit because the frame count alone can fill 32 bits, and a cut as
// large as the total gives nothing rather than wrapping.
std::optional<double> kept_length(const Mp3GaplessInfo& info) {
  if (!info.has_padding || !info.has_frame_count || !info.has_delay) return std::nullopt;
  uint64_t total = uint64_t(info.frame_count) * info.samples_per_frame;
  uint64_t cut = uint64_t(info.encoder_delay) + info.padding;
  if (total <= cut) return std::nullopt;
  return double(total - cut) / info.sample_rate;
}

}  // namespace

std::optional<TrimRange> mp3_range_for_os_decoder(const std::optional<Mp3GaplessInfo>& info) {
  if (!info) return std::nullopt;
  // This range treats the header frame as decoded audio, so a whole frame is dropped along with
  // the delay: 1152 + 576 = 1728 samples.
  uint32_t skip = (info->has_info_header ? info->samples_per_frame : 0) + (info->has_delay ? info->encoder_delay : 0);
  if (skip == 0) return std::nullopt;
  TrimRange r;
  r.start = double(skip) / info->sample_rate;
  if (auto len = kept_length(*info)) {
    r.has_length = true;
    r.length = *len;
  }
  return r;
}

std::optional<TrimRange> mp3_range_for_ffmpeg(const std::optional<Mp3GaplessInfo>& info) {
  if (!info) return std::nullopt;
  bool lame_or_lavc = std::memcmp(info->encoder, "LAME", 4) == 0 || std::memcmp(info->encoder, "Lavc", 4) == 0;
  // No range is returned for these encoder names, so the output is left as it came. The name has
  // no terminating zero, which is why it is compared by four bytes.
  if ((lame_or_lavc && info->has_delay) || std::memcmp(info->encoder, "Lavf", 4) == 0) return std::nullopt;
  TrimRange r;
  if (!info->has_delay) {
    r.start = double(kFfmpegDecoderDelay) / info->sample_rate;
    return r;
  }
  // Unlike the other range, this one does not count the header frame: a delay of 576 gives 576 +
  // 529 = 1105 samples to drop.
  r.start = double(info->encoder_delay + kFfmpegDecoderDelay) / info->sample_rate;
  // Only padding and frame count matter here; the delay is known to be present.
  if (info->has_padding && info->has_frame_count) {
    uint64_t total = uint64_t(info->frame_count) * info->samples_per_frame;
    uint64_t cut = uint64_t(info->encoder_delay) + info->padding;
    if (total > cut) {
      r.has_length = true;
      r.length = double(total - cut) / info->sample_rate;
    }
  }
  return r;
}

}  // namespace zelvor
