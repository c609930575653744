/*
 * Collects parameters, tensors, vocabulary and metadata in memory and lays them out as one model
 * file. The setters can run in any order, because layout() works out the offsets from whatever is
 * held when it is called. tables() then serialises all that comes before the tensor data, and
 * bytes() or write() adds the data by calling each tensor's fill. write() produces one tensor at a
 * time and moves the finished file into place with a rename.
 */
#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/kernels/q8_layout.h"
#include "engine/model/format.h"

namespace zelvor::zvm {

namespace f = zvm_format;

namespace {

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// string must already reach past the last byte written.
void put_u32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
void put_u64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = char(v >> (8 * i));
}
// Copies at most `field` bytes and adds no terminator. Shorter text ends in NULs only because
// tables() starts from a zero-filled string.
void put_text(std::string& s, size_t at, const std::string& text, size_t field) {
  std::memcpy(&s[at], text.data(), std::min(text.size(), field));
}
void append_u32(std::string& s, uint32_t v) {
  s.resize(s.size() + 4);
  put_u32(s, s.size() - 4, v);
}
// Rounds up to a multiple of kDataAlign; a value already on a multiple stays where it is.
uint64_t align(uint64_t x) { return (x + f::kDataAlign - 1) / f::kDataAlign * f::kDataAlign; }

// std::function copies what it captures, so the bytes sit behind a shared_ptr and copied entries
// share them. When `size` exceeds the bytes held, the tail of dst is left alone; bytes() and
// write() both pass zeroed memory.
Fill copy_of(std::string bytes) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  return [data](uint8_t* dst, uint64_t size) {
    std::memcpy(dst, data->data(), std::min<uint64_t>(size, data->size()));
  };
}

}  // namespace

Writer::Writer(std::string architecture, std::string name)
    : arch_(std::move(architecture)), name_(std::move(name)) {}

void Writer::param(const std::string& key, uint32_t kind, uint32_t bits) {
  for (ParamEntry& p : params_)
    if (p.key == key) {
      p.kind = kind;
      p.bits = bits;
      return;
    }
  params_.push_back({key, kind, bits});
}

void Writer::whole(const std::string& key, uint32_t value) { param(key, f::kKindWhole, value); }

void Writer::real(const std::string& key, float value) {
  uint32_t bits;
  // Keeps the bit pattern, not the number: 1.0f is stored as 0x3F800000, not as 1.
  std::memcpy(&bits, &value, 4);
  param(key, f::kKindReal, bits);
}

bool Writer::remove_param(const std::string& key) {
  auto it = std::find_if(params_.begin(), params_.end(), [&](auto& p) { return p.key == key; });
  if (it == params_.end()) return false;
  params_.erase(it);
  return true;
}

void Writer::tensor(TensorEntry entry) {
  // A replacement keeps its slot, and slot order is both the table order and the order of the data
  // in the file.
  for (TensorEntry& t : tensors_)
    if (t.name == entry.name) {
      t = std::move(entry);
      return;
    }
  tensors_.push_back(std::move(entry));
}

// Removes just the entry with this exact name. The NAME.scale that q8() adds is an entry of its
// own and stays.
bool Writer::remove_tensor(const std::string& name) {
  auto it = std::find_if(tensors_.begin(), tensors_.end(), [&](auto& t) { return t.name == name; });
  if (it == tensors_.end()) return false;
  tensors_.erase(it);
  return true;
}

void Writer::f32(const std::string& name, uint32_t rows, uint32_t cols, std::vector<float> data,
                 uint32_t dims) {
  // Sized from the shape, not from the data: 2 x 3 gives 24 bytes, short data are padded with
  // zeros and surplus values are dropped.
  std::string bytes(size_t(rows) * cols * 4, '\0');
  std::memcpy(bytes.data(), data.data(), std::min(bytes.size(), data.size() * 4));
  TensorEntry t{name, f::kTypeF32, dims ? dims : (cols == 1 ? 1u : 2u), rows, cols,
                uint64_t(rows) * cols * 4, copy_of(std::move(bytes))};
  tensor(std::move(t));
}

void Writer::q8(const std::string& name, uint32_t rows, uint32_t cols,
                const std::vector<int8_t>& values, std::vector<float> scales) {
  std::vector<int8_t> tiled(size_t(rows) * cols);
  q8_tile(tiled.data(), values.data(), rows, cols);
  tensor({name, f::kTypeQ8, 2, rows, cols, uint64_t(rows) * cols,
          copy_of(std::string(reinterpret_cast<const char*>(tiled.data()), tiled.size()))});
  f32(name + ".scale", rows, 1, std::move(scales));
}

void Writer::q8(const std::string& name, uint32_t rows, uint32_t cols,
                const std::vector<float>& values) {
  std::vector<int8_t> tiled(size_t(rows) * cols);
  std::vector<float> scales(rows);
  // Fills the tiled values and the row scales in one pass, so this overload has no separate
  // q8_tile step.
  q8_quantize_matrix(tiled.data(), scales.data(), values.data(), rows, cols);
  tensor({name, f::kTypeQ8, 2, rows, cols, uint64_t(rows) * cols,
          copy_of(std::string(reinterpret_cast<const char*>(tiled.data()), tiled.size()))});
  f32(name + ".scale", rows, 1, std::move(scales));
}

// Stores the count, count + 1 running offsets, the type bytes, the joined texts, then the
// punctuation with its length in front. For the pieces "a" and "bc" the offsets are 0, 1, 3, so
// piece i spans offset i to offset i + 1 and the last one needs no special case.
void Writer::vocabulary(const std::vector<Piece>& pieces, const std::string& punctuation) {
  std::string v;
  append_u32(v, uint32_t(pieces.size()));
  uint32_t offset = 0;
  append_u32(v, 0);
  for (const Piece& p : pieces) append_u32(v, offset += uint32_t(p.text.size()));
  for (const Piece& p : pieces) v.push_back(char(p.type));
  for (const Piece& p : pieces) v += p.text;
  append_u32(v, uint32_t(punctuation.size()));
  v += punctuation;
  vocab_ = std::move(v);
}

// Appends NUL-terminated key and value without looking for the key, so a repeated key is stored
// twice.
void Writer::metadata(const std::string& key, const std::string& value) {
  meta_ += key;
  meta_.push_back('\0');
  meta_ += value;
  meta_.push_back('\0');
}

Layout Writer::layout() const {
  Layout l;
  l.params_at = f::kHeaderSize;
  l.tensors_at = l.params_at + f::kParamSize * params_.size();
  l.vocab_at = l.tensors_at + f::kTensorSize * tensors_.size();
  l.vocab_size = vocab_.size();
  l.meta_at = l.vocab_at + l.vocab_size;
  l.meta_size = meta_.size();
  l.data_at = align(l.meta_at + l.meta_size);
  uint64_t at = l.data_at;
  for (const TensorEntry& t : tensors_) {
    // The gap goes before a tensor, never after the last one, so the file ends with the last
    // tensor's final byte.
    at = align(at);
    l.tensor_at.push_back(at);
    at += t.size;
  }
  l.file_size = at;
  return l;
}

// `l` must come from layout() with the contents unchanged since, because the loops index
// l.tensor_at by tensor position. The string runs up to data_at, so its zero fill also supplies
// the padding after the metadata.
std::string Writer::tables(const Layout& l) const {
  std::string s(l.data_at, '\0');
  put_u32(s, f::kMagicAt, f::kMagic);
  put_u32(s, f::kVersionAt, f::kVersion);
  put_text(s, f::kArchAt, arch_, f::kArchLen);
  put_text(s, f::kNameAt, name_, f::kNameLen);
  put_u32(s, f::kParamCountAt, uint32_t(params_.size()));
  put_u32(s, f::kTensorCountAt, uint32_t(tensors_.size()));
  put_u64(s, f::kParamsOffsetAt, l.params_at);
  put_u64(s, f::kTensorsOffsetAt, l.tensors_at);
  put_u64(s, f::kVocabOffsetAt, l.vocab_at);
  put_u64(s, f::kVocabSizeAt, l.vocab_size);
  put_u64(s, f::kMetaOffsetAt, l.meta_at);
  put_u64(s, f::kMetaSizeAt, l.meta_size);
  put_u64(s, f::kDataOffsetAt, l.data_at);
  put_u64(s, f::kFileSizeAt, l.file_size);
  for (size_t i = 0; i < params_.size(); ++i) {
    size_t at = l.params_at + f::kParamSize * i;
    put_text(s, at, params_[i].key, f::kKeyLen);
    put_u32(s, at + f::kKindAt, params_[i].kind);
    put_u32(s, at + f::kValueAt, params_[i].bits);
  }
  for (size_t i = 0; i < tensors_.size(); ++i) {
    const TensorEntry& t = tensors_[i];
    size_t at = l.tensors_at + f::kTensorSize * i;
    put_text(s, at, t.name, f::kTensorNameLen);
    put_u32(s, at + f::kTypeAt, t.type);
    put_u32(s, at + f::kDimsAt, t.dims);
    put_u32(s, at + f::kRowsAt, t.rows);
    put_u32(s, at + f::kColsAt, t.cols);
    put_u64(s, at + f::kOffsetAt, l.tensor_at[i]);
    put_u64(s, at + f::kSizeAt, t.size);
  }
  std::memcpy(&s[l.vocab_at], vocab_.data(), vocab_.size());
  std::memcpy(&s[l.meta_at], meta_.data(), meta_.size());
  return s;
}

std::string Writer::bytes() const {
  Layout l = layout();
  std::string s = tables(l);
  s.resize(l.file_size, '\0');
  for (size_t i = 0; i < tensors_.size(); ++i)
    if (tensors_[i].fill)
      tensors_[i].fill(reinterpret_cast<uint8_t*>(&s[l.tensor_at[i]]), tensors_[i].size);
  return s;
}

namespace {

// An empty file passes, while one of 1 to 3 bytes is refused, as it can't hold the magic number.
// The bytes are joined low first, matching put_u32.
bool replaceable(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return true;  // the write names the reason
  unsigned char head[4];
  size_t n = std::fread(head, 1, sizeof head, in.get());
  if (n == 0) return true;
  return n == 4 && (uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                    uint32_t(head[3]) << 24) == f::kMagic;
}

}  // namespace

bool Writer::write(const std::string& path, std::string* error) const {
  // Written beside the target and renamed at the end, so a failure never leaves half a model
  // where a whole one was.
  const std::string partial = path + ".partial";
  // Renaming over a device, a pipe or a folder would put a model where that thing was.
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    if (error) *error = path + ": not a regular file; name a new file or a model to replace";
    return false;
  }
  // Nor is a recording, a checkpoint or a text named by a slip replaced: only an empty file
  // or a model.
  if (std::filesystem::is_regular_file(st) && !replaceable(path)) {
    if (error) *error = path + ": not a zelvor model; name a new file or a model to replace";
    return false;
  }
  Layout l = layout();
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) {
    if (error) *error = partial + ": " + std::strerror(errno);
    return false;
  }
  std::string head = tables(l);
  bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
  std::vector<uint8_t> buffer;
  uint64_t at = l.data_at;
  for (size_t i = 0; ok && i < tensors_.size(); ++i) {
    const TensorEntry& t = tensors_[i];
    // With `at` 100, the tensor at 128 and 40 bytes of data, the buffer is 68 bytes and the fill
    // starts at byte 28. assign() zeroes it anew each round, so a fill that writes too little
    // leaves zeros, not the previous tensor's bytes.
    buffer.assign(l.tensor_at[i] - at + t.size, 0);  // alignment gap, then the data
    if (t.fill) t.fill(buffer.data() + (l.tensor_at[i] - at), t.size);
    ok = std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
    at = l.tensor_at[i] + t.size;
  }
  // Saved before fclose, which may overwrite errno.
  int err = ok ? 0 : errno;
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
  // close. The file is closed even after an earlier error, whose reason is then kept.
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (error) *error = path + ": cannot write it (" + std::strerror(err) + ")";
    std::remove(partial.c_str());
  }
  return ok;
}

}  // namespace zelvor::zvm
