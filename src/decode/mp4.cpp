/*
 * Works out which stretch of an MP4 file's decoded sound to keep, in seconds. read_mp4_trim_range
 * walks the top-level boxes on disk and loads only moov; parse_movie then settles on the first
 * sound track and takes its edit list, or the iTunSMPB tag when it finds no edit list there.
 * Failure of any kind comes back as an empty result, without a reason. Each Box is a view into the
 * loaded moov, so that string must outlive the parsing.
 */
#include "decode/mp4.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "util/utf8.h"

namespace zelvor {
namespace {

// The payload is held in memory whole; a moov over 64 MiB gives no range.
constexpr uint64_t kMaxMoov = 64ull << 20;
constexpr size_t kMaxEdits = 64;

using Bytes = std::string_view;

struct Box {
  Bytes type;
  Bytes payload;
};

uint32_t be32(const char* p) {
  auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}
uint64_t be64(const char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// Splits data into its direct child boxes. False when a size doesn't fit; fewer than 8 bytes left
// over at the end are ignored.
bool children(Bytes data, std::vector<Box>* out) {
  out->clear();
  size_t at = 0;
  while (data.size() - at >= 8) {
    uint64_t size = be32(data.data() + at);
    size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return false;
      size = be64(data.data() + at + 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // A size smaller than its header would make the payload length wrap around, and comparing with
    // what is left avoids the overflow that at + size could have.
    if (size < header || size > data.size() - at) return false;
    out->push_back({data.substr(at + 4, 4), data.substr(at + header, size_t(size) - header)});
    at += size_t(size);
  }
  return true;
}

const Box* find(const std::vector<Box>& boxes, Bytes type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The timescale of an mvhd or mdhd payload, 0 when missing or short.
uint32_t timescale(const Box* b) {
  if (!b || b->payload.empty()) return 0;
  bool v1 = b->payload[0] == 1;
  // Version 1 stores two 8-byte times after the 4 bytes of version and flags, so the timescale is
  // at 4 + 16 = 20; version 0 has 4-byte times, so 4 + 8 = 12.
  size_t need = v1 ? 24 : 16, at = v1 ? 20 : 12;
  return b->payload.size() >= need ? be32(b->payload.data() + at) : 0;
}

// Accepts empty edits followed by one media edit. With a movie scale of 1000 and a media scale of
// 48000, the entries (500, -1) and (10000, 2112) give 0.5 s of lead silence, a start of 2112 /
// 48000 = 0.044 s and a length of 10 s.
std::optional<TrimRange> from_edit_list(Bytes elst, uint32_t movie_scale, uint32_t media_scale) {
  if (elst.size() < 8) return std::nullopt;
  bool v1 = elst[0] == 1;
  uint32_t count = be32(elst.data() + 4);
  if (count == 0) return std::nullopt;
  size_t entry = v1 ? 20 : 12;
  TrimRange r;
  bool media = false;
  for (size_t k = 0; k < count && k < kMaxEdits; ++k) {
    size_t at = 8 + k * entry;
    if (at + entry > elst.size()) return std::nullopt;
    const char* p = elst.data() + at;
    uint64_t duration = v1 ? be64(p) : be32(p);
    // The 32-bit value is made signed before widening, so 0xFFFFFFFF becomes -1, the mark of an
    // empty edit.
    int64_t time = v1 ? int64_t(be64(p + 8)) : int64_t(int32_t(be32(p + 4)));
    if (time == -1 && !media) {
      r.lead_silence += double(duration) / movie_scale;
    } else if (time < 0 || media) {
      // One range can't describe a second edit, even an empty one, after the media edit.
      return std::nullopt;
    } else {
      r.length = double(duration) / movie_scale;
      r.start = double(time) / media_scale;
      media = true;
    }
  }
  if (!media || !std::isfinite(r.lead_silence) || !std::isfinite(r.start) || !std::isfinite(r.length))
    return std::nullopt;
  if (r.lead_silence < 0 || r.lead_silence > 600 || r.start < 0 || r.start > 86400 || r.length < 0 ||
      r.length > 86400)
    return std::nullopt;
  // A zero duration counts as no length given, not as an empty range.
  r.has_length = r.length > 0;
  return r;
}

// Parses a hexadecimal field: an optional "+", then at most 64 bits of hex digits.
bool parse_hex(std::string_view s, uint64_t* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Once any of the top four bits is set, another digit would push it out of the 64.
    if (d < 0 || v >> 60) return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}

// none lets the search go on in the next place; failed means the tag or the list around it is
// unusable, and ends the search.
enum class Tag { none, found, failed };

// Looks for iTunSMPB under udta/meta/ilst in one place.
Tag find_smpb(Bytes place, uint32_t media_scale, std::optional<TrimRange>* result) {
  std::vector<Box> level;
  if (!children(place, &level)) return Tag::none;
  const Box* udta = find(level, "udta");
  // The payload view is copied into the call before level is cleared; udta points into level and
  // must not be used after this line.
  if (!udta || !children(udta->payload, &level)) return Tag::none;
  const Box* meta = find(level, "meta");
  if (!meta || meta->payload.size() < 4 || !children(meta->payload.substr(4), &level)) return Tag::none;
  const Box* ilst = find(level, "ilst");
  if (!ilst) return Tag::none;
  std::vector<Box> entries;
  if (!children(ilst->payload, &entries)) return Tag::failed;
  std::vector<Box> parts;
  for (const auto& e : entries) {
    if (e.type != "----" || !children(e.payload, &parts)) continue;
    const Box* name = find(parts, "name");
    if (!name || name->payload.size() != 12 || name->payload.substr(4) != "iTunSMPB") continue;
    const Box* data = find(parts, "data");
    if (!data || data->payload.size() < 8) return Tag::failed;
    Bytes text = data->payload.substr(8);
    if (!utf8_valid(text)) return Tag::failed;
    uint64_t fields[4];
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      size_t end = at;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      // Fewer than four fields also ends here, as end equals at when the text runs out.
      if (end == at || !parse_hex(text.substr(at, end - at), &fields[k])) return Tag::failed;
      at = end;
    }
    // Counting from 0: field 1 is the priming, field 3 the samples the encoder was given.
    if (fields[3] == 0) return Tag::failed;
    TrimRange r;
    // The fields count samples and are divided as media ticks: hex 840 is 2112, at 44100 about
    // 0.048 s.
    r.start = double(fields[1]) / media_scale;
    r.length = double(fields[3]) / media_scale;
    r.has_length = true;
    *result = r;
    return Tag::found;
  }
  return Tag::none;
}

std::optional<TrimRange> parse_movie(Bytes moov, bool* by_edit_list) {
  std::vector<Box> top;
  if (!children(moov, &top)) return std::nullopt;
  uint32_t movie_scale = timescale(find(top, "mvhd"));
  if (movie_scale == 0) return std::nullopt;
  std::vector<Box> track, media, level;
  for (const auto& trak : top) {
    if (trak.type != "trak") continue;
    if (!children(trak.payload, &track)) return std::nullopt;
    const Box* mdia = find(track, "mdia");
    if (!mdia || !children(mdia->payload, &media)) return std::nullopt;
    const Box* hdlr = nullptr;
    for (const auto& b : media)
      if (b.type == "hdlr" && b.payload.size() >= 12) {
        hdlr = &b;
        break;
      }
    if (!hdlr || hdlr->payload.substr(8, 4) != "soun") continue;
    // The first sound track decides.
    uint32_t media_scale = timescale(find(media, "mdhd"));
    if (media_scale == 0) return std::nullopt;
    const Box* edts = find(track, "edts");
    if (edts && children(edts->payload, &level)) {
      if (const Box* elst = find(level, "elst")) {
        *by_edit_list = true;
        // An edit list that is refused still decides: the tag isn't tried after it.
        return from_edit_list(elst->payload, movie_scale, media_scale);
      }
    }
    std::optional<TrimRange> result;
    for (Bytes place : {moov, trak.payload}) {
      Tag t = find_smpb(place, media_scale, &result);
      if (t == Tag::found) return result;
      if (t == Tag::failed) return std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<TrimRange> read_mp4_trim_range(const std::string& path, bool* by_edit_list) {
  bool edit_list = false;
  if (!by_edit_list) by_edit_list = &edit_list;
  *by_edit_list = false;
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  off_t end = ftello(f.get());
  if (end < 0) return std::nullopt;
  const uint64_t length = uint64_t(end);
  uint64_t at = 0;
  // at never passes length, as each size is checked against the rest, so the subtraction can't
  // wrap.
  while (length - at >= 8) {
    char h[16];
    if (fseeko(f.get(), off_t(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f.get()) != 8) return std::nullopt;
    uint64_t size = be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (std::fread(h + 8, 1, 8, f.get()) != 8) return std::nullopt;
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = length - at;
    }
    if (size < header || size > length - at) return std::nullopt;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      uint64_t payload = size - header;
      if (payload > kMaxMoov) return std::nullopt;
      std::string moov(size_t(payload), '\0');
      // The read position is already just past the header, whether 8 or 16 bytes, so no seek is
      // needed.
      if (std::fread(moov.data(), 1, moov.size(), f.get()) != moov.size()) return std::nullopt;
      return parse_movie(moov, by_edit_list);
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace zelvor
