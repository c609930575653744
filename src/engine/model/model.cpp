/*
 * Opens a model by mapping its file, checking the container and binding weights, with views such
 * as the vocabulary pointing straight into the mapping. The handle owns that mapping, so pointers
 * handed out by the accessors last until model_close. A failure at any step undoes the earlier
 * ones and leaves one message in the caller's buffer. The accessors take a null model and answer
 * with an empty or zero value.
 */
#include "engine/model/model.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/kernels/kernels.h"
#include "engine/model/bind_diarizer.h"
#include "engine/model/bind_recognizer.h"
#include "engine/model/message.h"
#include "engine/platform/throttle.h"

namespace zelvor {

namespace {

// Reasons are composed here before the path goes in front, so one is at most 255 bytes.
constexpr size_t kReasonSize = 256;
// kernels_choose reports into a buffer of this size.
constexpr size_t kKernelMessageSize = 160;

Model* open_model(const char* path, char* msg, size_t size) {
  if (!path) return fail(msg, size, "no model path"), nullptr;
  char kernel_msg[kKernelMessageSize] = {};
  // The kernel's message goes through "%s" so that a percent sign in it is not read as a format.
  if (!kernels_choose(kernel_msg, sizeof kernel_msg)) return fail(msg, size, "%s", kernel_msg), nullptr;

  char reason[kReasonSize] = {};
  FileMap file;
  if (file_map_open(path, file, reason, sizeof reason))
    return fail(msg, size, "%s: %s", path, reason), nullptr;
  Model* model = new (std::nothrow) Model;
  if (!model) {
    file_map_close(file);
    return fail(msg, size, "%s: out of memory", path), nullptr;
  }
  // From here the model owns the mapping, so the failure path below needs model_close alone.
  model->file = file;
  int rc;
  // Binding allocates through make_unique, and an exception escaping here would leak both the
  // model and the mapping.
  try {
    rc = container_check(file.bytes, file.size, model->container, reason, sizeof reason);
    if (rc == 0) rc = model_bind(*model, reason, sizeof reason);
  } catch (const std::bad_alloc&) {
    rc = fail(reason, sizeof reason, "out of memory");
  }
  if (rc) {
    model_close(model);
    return fail(msg, size, "%s: %s", path, reason), nullptr;
  }
  return model;
}

}  // namespace

Model* model_open(const char* path, char* msg, size_t size) {
  // The wrapper restores the setting on every return path of open_model, failures included.
  ThrottleSetting previous = throttle_off();
  Model* model = open_model(path, msg, size);
  throttle_restore(previous);
  return model;
}

void model_close(Model* model) {
  if (!model) return;
  FileMap file = model->file;
  delete model;  // the binding's tables first, then the mapping they point into
  file_map_close(file);
}

// Relies on the checked container: the name must fit 63 bytes plus its terminator, and the block
// offsets are followed without bounds tests.
int model_bind(Model& m, char* reason, size_t reason_size) {
  const Container& c = m.container;
  std::memcpy(m.name, c.name.data(), c.name.size());
  m.name[c.name.size()] = 0;
  m.arch = c.arch;
  m.metadata = c.metadata;
  m.metadata_size = c.metadata_size;
  if (c.arch == Architecture::recognizer) {
    const uint8_t* v = c.vocab;
    m.vocab.count = read_u32(v);
    m.vocab.offsets = v + 4;
    // The extra offset is the end of the last piece. With 3 pieces the offsets start at byte 4,
    // the types at 4 + 16 = 20 and the text at 23; 4ull keeps the product in 64 bits.
    m.vocab.types = m.vocab.offsets + 4ull * (m.vocab.count + 1);
    m.vocab.text = reinterpret_cast<const char*>(m.vocab.types + m.vocab.count);
    // The final offset equals the text's length, so the punctuation block starts right after it.
    const uint8_t* punct = reinterpret_cast<const uint8_t*>(m.vocab.text) +
                           read_u32(m.vocab.offsets + 4ull * m.vocab.count);
    m.vocab.punctuation_len = read_u32(punct);
    m.vocab.punctuation = reinterpret_cast<const char*>(punct + 4);
  }
  BindContext b(m.file.bytes, c, reason, reason_size);
  if (c.arch == Architecture::recognizer) {
    m.recognizer = std::make_unique<RecognizerWeights>();
    return bind_recognizer(b, m.features, *m.recognizer, m.vocab.count);
  }
  m.diarizer = std::make_unique<DiarizerWeights>();
  return bind_diarizer(b, m.features, *m.diarizer);
}

const char* model_name(const Model* model) { return model ? model->name : ""; }

uint32_t model_sample_rate(const Model* model) { return model ? model->features.sample_rate : 0; }

double model_frame_seconds(const Model* model) {
  if (!model) return 0;
  const FeatureWeights& f = model->features;
  if (model->diarizer) {
    const DiarizerWeights& d = *model->diarizer;
    // Dividing as double keeps fractions: stack 8, upsample 4, hop 160 at 16000 Hz gives 8 / 4 *
    // 160 / 16000 = 0.02 s.
    return double(d.stack) / double(d.upsample) * f.hop_length / f.sample_rate;
  }
  return double(f.hop_length) * 8 / f.sample_rate;
}

const char* model_piece(const Model* model, int64_t id, size_t* length) {
  if (!model || id < 0 || id >= int64_t(model->vocab.count)) {
    if (length) *length = 0;
    return "";
  }
  const VocabularyView& v = model->vocab;
  // Piece text has no terminator, so its length is the distance to the next offset.
  uint32_t a = read_u32(v.offsets + 4 * id), b = read_u32(v.offsets + 4 * (id + 1));
  if (length) *length = b - a;
  return v.text + a;
}

uint8_t model_piece_type(const Model* model, int64_t id) {
  if (!model || id < 0 || id >= int64_t(model->vocab.count)) return 0;
  return model->vocab.types[id];
}

}  // namespace zelvor
