/*
 * Checks the whole layout of a model file held in memory and then hands out views into it.
 * container_check goes from the header to the table positions, the params, the vocabulary, the
 * metadata and the tensor table, and the first broken rule ends it with a message. The order
 * matters: sizes and offsets are proven to lie inside the file before a later step reads through
 * them. Tensor values themselves are not examined here.
 */
#include "engine/model/container.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "engine/model/format.h"
#include "engine/model/message.h"
#include "util/utf8.h"

namespace zelvor {

namespace f = zvm_format;

// In an 8-byte field, "ab" followed by six NULs gives "ab", while any nonzero byte after the first
// NUL gives an empty view. A non-empty result is followed by a NUL inside the field, so callers
// may print its data() with %s.
std::string_view fixed_text(const uint8_t* field, size_t n) {
  const void* nul = std::memchr(field, 0, n);
  if (!nul || nul == field) return {};
  size_t len = static_cast<const uint8_t*>(nul) - field;
  for (size_t i = len + 1; i < n; ++i)
    if (field[i]) return {};
  return {reinterpret_cast<const char*>(field), len};
}

namespace {

// A NUL inside the text is refused separately, since it is valid UTF-8 but would cut the text
// short for C string users.
bool utf8_text(const char* p, uint64_t n) {
  return !std::memchr(p, 0, n) && utf8_valid(std::string_view(p, n));
}

// The block holds a count n, n + 1 offsets, n type bytes, the joined text, a punctuation length
// and the punctuation. Each length is compared with the bytes left before anything behind it is
// read.
int check_vocabulary(const uint8_t* v, uint64_t s, char* reason, size_t rs) {
  if (s < 4) return fail(reason, rs, "the vocabulary is shorter than its count");
  uint32_t n = read_u32(v);
  if (n < 1 || n > f::kMaxPieces) return fail(reason, rs, "a vocabulary of %u pieces", n);
  // The count (4), the offsets (4n + 4) and the types (n) add up to 5n + 8, so 1000 pieces need
  // 5008 bytes.
  uint64_t tables = 5ull * n + 8;
  if (s < tables) return fail(reason, rs, "the vocabulary's tables run past its end");
  const uint8_t* offsets = v + 4;
  if (read_u32(offsets) != 0) return fail(reason, rs, "the vocabulary's first offset is not 0");
  // Offsets that never decrease keep b - a below from wrapping and keep each piece within
  // text_len, the last offset. Offsets 0, 3, 3, 7 give pieces of 3, 0 and 4 bytes.
  for (uint32_t i = 0; i < n; ++i)
    if (read_u32(offsets + 4 * (i + 1)) < read_u32(offsets + 4 * i))
      return fail(reason, rs, "the vocabulary's offsets go backward at piece %u", i);
  uint64_t text_len = read_u32(offsets + 4ull * n);
  uint64_t left = s - tables;
  // The 4 reserves room for the punctuation length read further down.
  if (left < text_len + 4) return fail(reason, rs, "the vocabulary's text runs past its end");
  const uint8_t* types = offsets + 4ull * (n + 1);
  const char* text = reinterpret_cast<const char*>(types + n);
  for (uint32_t i = 0; i < n; ++i) {
    if (types[i] == 0 || types[i] > f::kPieceUnused)
      return fail(reason, rs, "piece %u has type %u", i, unsigned(types[i]));
    uint32_t a = read_u32(offsets + 4 * i), b = read_u32(offsets + 4 * (i + 1));
    if (!utf8_text(text + a, b - a)) return fail(reason, rs, "piece %u is not UTF-8 text", i);
  }
  const uint8_t* punct_field = reinterpret_cast<const uint8_t*>(text + text_len);
  uint64_t punct_len = read_u32(punct_field);
  uint64_t rest = left - text_len - 4;
  // An exact match is required, so no stray bytes can follow the punctuation.
  if (punct_len != rest)
    return fail(reason, rs, "the vocabulary's punctuation is %llu bytes where %llu are left",
                (unsigned long long)punct_len, (unsigned long long)rest);
  if (!utf8_text(reinterpret_cast<const char*>(punct_field + 4), punct_len))
    return fail(reason, rs, "the punctuation is not UTF-8 text");
  return 0;
}

// Metadata is a run of NUL-terminated strings, alternating key and value. An empty block passes
// and a value may be empty, but a key may not.
int check_metadata(const char* m, uint64_t size, char* reason, size_t rs) {
  uint64_t pos = 0;
  bool key_due = true;
  while (pos < size) {
    const void* nul = std::memchr(m + pos, 0, size - pos);
    if (!nul) return fail(reason, rs, "the metadata's last string is not terminated");
    uint64_t len = static_cast<const char*>(nul) - (m + pos);
    if (key_due && len == 0) return fail(reason, rs, "an empty metadata key");
    if (!utf8_valid(std::string_view(m + pos, len)))
      return fail(reason, rs, "a metadata string is not UTF-8");
    pos += len + 1;
    key_due = !key_due;
  }
  // key_due is false here when the last string read was a key, as with a lone "author" and its
  // NUL.
  if (!key_due) return fail(reason, rs, "a metadata key with no value");
  return 0;
}

// Each record is checked alone first. The overlap and duplicate passes come after, because they
// rely on offsets, sizes and names that have already passed.
int check_tensors(const uint8_t* table, uint32_t count, uint64_t data_offset, uint64_t file_size,
                  char* reason, size_t rs) {
  std::vector<uint32_t> order;
  std::vector<std::string_view> names;
  try {
    order.resize(count);
    names.resize(count);
  } catch (const std::bad_alloc&) {
    return fail(reason, rs, "out of memory");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* t = table + i * f::kTensorSize;
    std::string_view name = fixed_text(t, f::kTensorNameLen);
    if (name.empty()) return fail(reason, rs, "tensor %u: the name is empty or not terminated", i);
    names[i] = name;
    const char* nm = name.data();  // terminated by the field's NUL
    uint32_t type = read_u32(t + f::kTypeAt), dims = read_u32(t + f::kDimsAt);
    uint32_t rows = read_u32(t + f::kRowsAt), cols = read_u32(t + f::kColsAt);
    uint64_t offset = read_u64(t + f::kOffsetAt), size = read_u64(t + f::kSizeAt);
    if (type > f::kTypeQ8) return fail(reason, rs, "tensor %s: type %u", nm, type);
    if ((dims != 1 && dims != 2) || rows == 0 || cols == 0 || (dims == 1 && cols != 1))
      return fail(reason, rs, "tensor %s: shape %ux%u in %u dimensions", nm, rows, cols, dims);
    if (offset % f::kDataAlign != 0 || offset < data_offset)
      return fail(reason, rs, "tensor %s: offset %llu is misaligned or inside the tables", nm,
                  (unsigned long long)offset);
    // Subtracting after the first comparison avoids offset + size, which could wrap past 64 bits
    // and look small.
    if (offset > file_size || size > file_size - offset)
      return fail(reason, rs, "tensor %s runs past the end of the file", nm);
    // The product needs 128 bits: 2^31 rows by 2^31 columns of 4 bytes is 2^64, which would wrap
    // to 0 and match a size of 0.
    unsigned __int128 want = (unsigned __int128)rows * cols * (type == f::kTypeF32 ? 4 : 1);
    if (want != size)
      return fail(reason, rs, "tensor %s: %llu bytes for %ux%u", nm, (unsigned long long)size,
                  rows, cols);
    if (read_u64(t + f::kTensorReservedAt) || read_u64(t + f::kTensorReservedAt + 8))
      return fail(reason, rs, "tensor %s: reserved bytes are not zero", nm);
  }
  auto offset_of = [&](uint32_t i) { return read_u64(table + i * f::kTensorSize + f::kOffsetAt); };
  auto size_of = [&](uint32_t i) { return read_u64(table + i * f::kTensorSize + f::kSizeAt); };
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return offset_of(a) < offset_of(b); });
  // In offset order, comparing neighbours is enough: if each tensor ends before the next one
  // starts, no two can overlap. A tensor at 128 with 100 bytes collides with one at 192, since
  // only 64 bytes lie between the starts.
  for (uint32_t k = 1; k < count; ++k) {
    uint32_t a = order[k - 1], b = order[k];
    if (size_of(a) > offset_of(b) - offset_of(a))
      return fail(reason, rs, "tensors %s and %s overlap", names[a].data(), names[b].data());
  }
  // Compares each pair once, about 8.4 million comparisons at the limit of 4096 tensors.
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j)
      if (names[i] == names[j]) return fail(reason, rs, "tensor %s appears twice", names[i].data());
  return 0;
}

}  // namespace

// Use out only after a return of 0: arch and name are set early, so a later failure leaves it
// partly filled.
int container_check(const uint8_t* b, uint64_t F, Container& out, char* reason, size_t rs) {
  if (!b || F == 0) return fail(reason, rs, "no model bytes");
  if (F < f::kHeaderSize) return fail(reason, rs, "%zu bytes is shorter than a header", size_t(F));
  if (F > f::kMaxFileSize)
    return fail(reason, rs, "%zu bytes is larger than any model file", size_t(F));
  uint32_t magic = read_u32(b + f::kMagicAt);
  if (magic != f::kMagic) return fail(reason, rs, "not a zelvor model file (magic %08x)", magic);
  uint32_t version = read_u32(b + f::kVersionAt);
  if (version != f::kVersion)
    return fail(reason, rs, "model file version %u; this build reads %u", version, f::kVersion);
  uint64_t file_size = read_u64(b + f::kFileSizeAt);
  if (file_size != F)
    return fail(reason, rs, "the header says %llu bytes and there are %zu",
                (unsigned long long)file_size, size_t(F));
  std::string_view arch = fixed_text(b + f::kArchAt, f::kArchLen);
  if (arch == f::kRecognizerArch)
    out.arch = Architecture::recognizer;
  else if (arch == f::kDiarizerArch)
    out.arch = Architecture::diarizer;
  else
    return fail(reason, rs, "the architecture is neither parakeet-tdt nor sortformer");
  out.name = fixed_text(b + f::kNameAt, f::kNameLen);
  if (out.name.empty()) return fail(reason, rs, "the model's name is empty or not terminated");
  for (size_t k = 0; k < f::kReservedLen; ++k)
    if (b[f::kReservedAt + k]) return fail(reason, rs, "reserved header byte %zu is not zero", k);

  uint32_t params = read_u32(b + f::kParamCountAt), tensors = read_u32(b + f::kTensorCountAt);
  if (params < 1 || params > f::kMaxParams) return fail(reason, rs, "%u params", params);
  if (tensors < 1 || tensors > f::kMaxTensors) return fail(reason, rs, "%u tensors", tensors);
  // The tables are packed without gaps, so their places follow from the counts alone and the
  // stored offsets must agree. With 40 params and 700 tensors, the tensor table starts at 1856 and
  // the vocabulary at 69056.
  uint64_t params_at = f::kHeaderSize;
  uint64_t tensors_at = params_at + f::kParamSize * params;
  uint64_t vocab_at = tensors_at + f::kTensorSize * tensors;
  if (read_u64(b + f::kParamsOffsetAt) != params_at)
    return fail(reason, rs, "the params do not follow the header");
  if (read_u64(b + f::kTensorsOffsetAt) != tensors_at)
    return fail(reason, rs, "the tensor table does not follow the params");
  uint64_t vocab_size = read_u64(b + f::kVocabSizeAt);
  // Since the params and tensor table end at vocab_at, this also proves that both lie inside the
  // file. vocab_at > F has to be tested before the subtraction.
  if (read_u64(b + f::kVocabOffsetAt) != vocab_at || vocab_at > F || vocab_size > F - vocab_at)
    return fail(reason, rs, "the vocabulary is misplaced or runs past the end of the file");
  uint64_t meta_at = vocab_at + vocab_size;
  uint64_t meta_size = read_u64(b + f::kMetaSizeAt);
  // meta_at cannot exceed F after the vocabulary check, so F - meta_at does not wrap.
  if (read_u64(b + f::kMetaOffsetAt) != meta_at || meta_size > F - meta_at)
    return fail(reason, rs, "the metadata is misplaced or runs past the end of the file");
  uint64_t meta_end = meta_at + meta_size;
  // Rounds up to the next multiple of 64: 1000 becomes 1024, and 1024 stays.
  uint64_t data_at = (meta_end + f::kDataAlign - 1) / f::kDataAlign * f::kDataAlign;
  if (read_u64(b + f::kDataOffsetAt) != data_at || data_at > F)
    return fail(reason, rs, "the tensor data does not start after the tables");
  for (uint64_t p = meta_end; p < data_at; ++p)
    if (b[p]) return fail(reason, rs, "padding byte %llu is not zero", (unsigned long long)p);

  for (uint32_t i = 0; i < params; ++i) {
    const uint8_t* p = b + params_at + f::kParamSize * i;
    std::string_view key = fixed_text(p, f::kKeyLen);
    if (key.empty()) return fail(reason, rs, "param %u: the key is empty or not terminated", i);
    uint32_t kind = read_u32(p + f::kKindAt);
    if (kind > 2) return fail(reason, rs, "param %s: kind %u", key.data(), kind);
    // Earlier keys have already passed fixed_text, so an empty view cannot turn up here as a false
    // match.
    for (uint32_t j = 0; j < i; ++j)
      if (fixed_text(b + params_at + f::kParamSize * j, f::kKeyLen) == key)
        return fail(reason, rs, "param %s appears twice", key.data());
  }

  if (out.arch == Architecture::recognizer) {
    if (check_vocabulary(b + vocab_at, vocab_size, reason, rs)) return -1;
  } else if (vocab_size != 0) {
    return fail(reason, rs, "a diarizer's file with a vocabulary");
  }
  const char* meta = reinterpret_cast<const char*>(b + meta_at);
  if (check_metadata(meta, meta_size, reason, rs)) return -1;
  if (check_tensors(b + tensors_at, tensors, data_at, F, reason, rs)) return -1;

  // The pointers are handed out only now, after the last check.
  out.params = b + params_at;
  out.param_count = params;
  out.tensors = b + tensors_at;
  out.tensor_count = tensors;
  out.vocab = b + vocab_at;
  out.vocab_size = vocab_size;
  out.metadata = meta;
  out.metadata_size = meta_size;
  out.data_offset = data_at;
  return 0;
}

}  // namespace zelvor
