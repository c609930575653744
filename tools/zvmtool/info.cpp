// zvmtool info: what a file holds, and what binding made of it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "engine/model/container.h"
#include "engine/model/file_map.h"
#include "engine/model/format.h"
#include "engine/model/model.h"

namespace zelvor::zvmtool {

namespace f = zvm_format;

namespace {

// Walks the raw tables of a container by fixed-size entries and byte offsets, without bounds
// checks of its own. Call it only after container_check has accepted the bytes, and while they are
// still mapped.
void print_tables(const Container& c) {
  std::printf("params: %u\n", c.param_count);
  for (uint32_t i = 0; i < c.param_count; ++i) {
    const uint8_t* p = c.params + i * f::kParamSize;
    uint32_t kind = read_u32(p + f::kKindAt), bits = read_u32(p + f::kValueAt);
    // Only the pointer of the text is kept and printed with %s, which reads up to a zero byte, so
    // the key must end in one. The tensor names below rely on the same.
    const char* key = fixed_text(p, f::kKeyLen).data();
    if (kind == f::kKindReal) {
      // The table holds the float as its bit pattern, so it is copied, not converted: bits
      // 0x3F800000 print as 1. Nine significant digits are enough to tell any two floats apart.
      float v;
      std::memcpy(&v, &bits, 4);
      std::printf("  %-24s real  %.9g\n", key, double(v));
    } else {
      std::printf("  %-24s %s %u\n", key, kind == f::kKindWhole ? "whole" : "kind1", bits);
    }
  }
  std::printf("tensors: %u\n", c.tensor_count);
  for (uint32_t i = 0; i < c.tensor_count; ++i) {
    const uint8_t* t = c.tensors + i * f::kTensorSize;
    std::printf("  %-28s %-3s %6ux%-6u offset %-12" PRIu64 " size %" PRIu64 "\n",
                fixed_text(t, f::kTensorNameLen).data(),
                read_u32(t + f::kTypeAt) == f::kTypeQ8 ? "q8" : "f32", read_u32(t + f::kRowsAt),
                read_u32(t + f::kColsAt), read_u64(t + f::kOffsetAt), read_u64(t + f::kSizeAt));
  }
  if (c.arch == Architecture::recognizer) {
    uint32_t n = read_u32(c.vocab);
    // The vocabulary is a count n, n + 1 offsets of 4 bytes, one byte per piece, then the text,
    // whose length is the last offset. With n = 3 and a last offset of 10, the text ends at 4 + 16
    // + 3 + 10 = 33, where the punctuation length follows. The 4ull keeps the products in 64 bits.
    const uint8_t* text_end = c.vocab + 4 + 4ull * (n + 1) + n + read_u32(c.vocab + 4 + 4ull * n);
    uint32_t plen = read_u32(text_end);
    std::printf("vocabulary: %u pieces, %" PRIu64 " bytes, punctuation \"%.*s\"\n", n,
                c.vocab_size, int(plen), reinterpret_cast<const char*>(text_end + 4));
  } else {
    std::printf("vocabulary: none\n");
  }
  std::printf("metadata: %" PRIu64 " bytes\n", c.metadata_size);
  // Metadata are pairs of zero-terminated strings laid end to end, so each strlen relies on its
  // terminator. For a key "ab" and value "c", the value starts at 3 and the next pair at 5.
  for (uint64_t pos = 0; pos < c.metadata_size;) {
    const char* key = c.metadata + pos;
    const char* value = key + std::strlen(key) + 1;
    std::printf("  %s = %s\n", key, value);
    pos = uint64_t(value + std::strlen(value) + 1 - c.metadata);
  }
}

void print_features(const FeatureWeights& f) {
  std::printf("  features: sample_rate %u, n_fft %u, win_length %u, hop_length %u, n_mels %u, "
              "preemph %g, log_guard %g",
              f.sample_rate, f.n_fft, f.win_length, f.hop_length, f.n_mels, double(f.preemph),
              double(f.log_guard));
  // A norm_eps of 0 is left out of the line, not printed as 0.
  if (f.norm_eps > 0) std::printf(", norm_eps %g", double(f.norm_eps));
  uint32_t empty = 0;
  for (uint32_t c : f.band_count) empty += c == 0;
  std::printf("\n  mel bands without weights: %u\n", empty);
}

// Prints the hyperparameters as the opened model holds them, not as the file's tables list them.
// The recognizer and diarizer blocks are each printed only if the model has that part.
void print_bound(const Model* m) {
  std::printf("bound:\n  frame seconds: %g\n", model_frame_seconds(m));
  print_features(m->features);
  if (const RecognizerWeights* r = m->recognizer.get()) {
    // With encoder_coreml set, the encoder's dimensions are not printed; the decoder line follows
    // either way.
    if (r->encoder_coreml)
      std::printf("  encoder: none here (encoder_coreml)\n");
    else
      std::printf("  encoder: %u layers, d_model %u, %u heads, ff_dim %u, conv_kernel %u, "
                  "sub_channels %u, ln_eps %g\n",
                  r->n_layers, r->d_model, r->n_heads, r->ff_dim, r->conv_kernel,
                  r->sub_channels, double(r->ln_eps));
    std::printf("  decoder: vocab %u (blank %u), %u LSTM layers of %u, joint %u, %u joint rows "
                "(%u used), max_symbols %u, durations",
                r->vocab, r->blank, r->pred_layers, r->pred_hidden, r->joint_hidden,
                r->joint_rows, r->joint_outputs, r->max_symbols);
    for (uint32_t t = 0; t < r->n_durations; ++t) std::printf(" %u", r->durations[t]);
    std::printf("\n");
  }
  if (const DiarizerWeights* d = m->diarizer.get()) {
    std::printf("  encoder: %u layers, d_model %u, %u heads, ff_dim %u, ln_eps %g, rope_theta %g\n",
                d->n_layers, d->d_model, d->n_heads, d->ff_dim, double(d->ln_eps),
                double(d->rope_theta));
    std::printf("  output: stack %u, upsample %u, proj_dim %u, %u speakers\n", d->stack,
                d->upsample, d->proj_dim, d->n_spk);
    std::printf("  streaming: chunk %u (left %u, right %u), fifo %u, cache %u, update period %u, "
                "silence frames %u\n",
                d->chunk_len, d->chunk_left, d->chunk_right, d->fifo_len, d->cache_len,
                d->update_period, d->sil_frames);
    std::printf("  cache scores: threshold %g, boost latest %g, strong %g, weak %g, min pos %g\n",
                double(d->score_threshold), double(d->boost_latest), double(d->strong_boost),
                double(d->weak_boost), double(d->min_pos_scores));
  }
}

}  // namespace

// Works in two passes: the mapped tables first, then the model opened afresh from the path. A file
// with good tables that cannot be opened as a model thus still shows its tables before the error
// and exit code 1.
int run_info(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: zvmtool info FILE\n", stderr);
    return 1;
  }
  const char* path = args[0].c_str();
  char reason[256];
  FileMap file;
  // Both file_map_open and container_check return nonzero on failure, with the text in reason.
  // Once the map is open, each way out has to close it.
  if (file_map_open(path, file, reason, sizeof reason)) {
    std::fprintf(stderr, "%s: %s\n", path, reason);
    return 1;
  }
  Container c;
  if (container_check(file.bytes, file.size, c, reason, sizeof reason)) {
    std::fprintf(stderr, "%s: %s\n", path, reason);
    file_map_close(file);
    return 1;
  }
  // The name is printed with its length, since a view need not end in a zero byte.
  std::printf("file: %s (%" PRIu64 " bytes)\narchitecture: %s\nname: %.*s\nversion: %u\n"
              "data offset: %" PRIu64 "\n",
              path, file.size, c.arch == Architecture::recognizer ? "parakeet-tdt" : "sortformer",
              int(c.name.size()), c.name.data(), read_u32(file.bytes + f::kVersionAt), c.data_offset);
  print_tables(c);
  // Everything that reads c or file.bytes has to come before this close.
  file_map_close(file);

  char msg[512];
  Model* model = model_open(path, msg, sizeof msg);
  if (!model) {
    std::fprintf(stderr, "%s\n", msg);
    return 1;
  }
  print_bound(model);
  model_close(model);
  return 0;
}

}  // namespace zelvor::zvmtool
