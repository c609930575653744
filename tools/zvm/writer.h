#pragma once
// Writes .zvm model files: the fixtures of every test and the output of `zvmtool make`.
// Tensor data are produced on demand by a fill function, so a large model streams to disk.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvor::zvm {

struct Piece {
  std::string text;
  uint8_t type = 1;  // 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused
};

using Fill = std::function<void(uint8_t* dst, uint64_t size)>;

struct TensorEntry {
  std::string name;
  uint32_t type = 0;  // 0 f32, 1 q8
  uint32_t dims = 1;
  uint32_t rows = 0;
  uint32_t cols = 0;
  uint64_t size = 0;  // bytes
  Fill fill;
};

// Where everything lands in the file.
struct Layout {
  uint64_t params_at = 0;
  uint64_t tensors_at = 0;
  uint64_t vocab_at = 0;
  uint64_t vocab_size = 0;
  uint64_t meta_at = 0;
  uint64_t meta_size = 0;
  uint64_t data_at = 0;
  uint64_t file_size = 0;
  std::vector<uint64_t> tensor_at;  // data offset of each tensor, in table order
};

class Writer {
 public:
  Writer(std::string architecture, std::string name);

  // Params: a key already present is replaced in place.
  void whole(const std::string& key, uint32_t value);
  void real(const std::string& key, float value);
  void param(const std::string& key, uint32_t kind, uint32_t bits);
  bool remove_param(const std::string& key);

  // Tensors: a name already present is replaced in place. f32 data are row-major; a vector
  // (cols 1) gets 1 dimension unless `dims` says otherwise.
  void f32(const std::string& name, uint32_t rows, uint32_t cols, std::vector<float> data,
           uint32_t dims = 0);
  // Row-major int8 values and one scale per row, tiled as stored; also adds NAME.scale.
  // rows a multiple of 16, cols of 4.
  void q8(const std::string& name, uint32_t rows, uint32_t cols, const std::vector<int8_t>& values,
          std::vector<float> scales);
  // Row-major floats, quantized per row as the engine's kernels round.
  void q8(const std::string& name, uint32_t rows, uint32_t cols, const std::vector<float>& values);
  void tensor(TensorEntry entry);
  bool remove_tensor(const std::string& name);
  const std::vector<TensorEntry>& tensors() const { return tensors_; }

  void vocabulary(const std::vector<Piece>& pieces, const std::string& punctuation);
  void vocabulary_raw(std::string bytes) { vocab_ = std::move(bytes); }
  void metadata(const std::string& key, const std::string& value);
  void metadata_raw(std::string bytes) { meta_ = std::move(bytes); }

  Layout layout() const;
  std::string bytes() const;
  // Writes the file; false with a reason on failure.
  bool write(const std::string& path, std::string* error) const;

 private:
  struct ParamEntry {
    std::string key;
    uint32_t kind;
    uint32_t bits;
  };
  std::string tables(const Layout& layout) const;

  std::string arch_, name_;
  std::vector<ParamEntry> params_;
  std::vector<TensorEntry> tensors_;
  std::string vocab_, meta_;
};

}  // namespace zelvor::zvm
