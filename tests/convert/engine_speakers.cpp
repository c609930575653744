// Prints the diarizer's speaker probabilities for a raw 16 kHz float file, one output frame a
// line, K numbers each.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zelvor/diarizer.h"
#include "zelvor/model.h"

namespace {

// State carried through the callback's void pointer. next is the frame expected next; ordered
// turns false at the first gap, overlap or repeat and stays so.
struct Out {
  uint32_t speakers = 0;
  int64_t next = 0;
  bool ordered = true;
};

// If a call brings frames 0 to 9, next becomes 10 and the following call must start there. Values
// lie frame by frame, so speaker k of frame f is at f * speakers + k.
int print(void* argument, int64_t first, int64_t count, const float* p) {
  auto* out = static_cast<Out*>(argument);
  out->ordered = out->ordered && first == out->next;
  out->next = first + count;
  for (int64_t f = 0; f < count; ++f) {
    // Nine significant digits are enough to restore a 32-bit float exactly.
    for (uint32_t k = 0; k < out->speakers; ++k)
      std::printf(k ? " %.9g" : "%.9g", static_cast<double>(p[f * out->speakers + k]));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine_speakers MODEL.zvm FILE.f32\n");
    return 2;
  }
  char message[512];
  zelvor::Model* model = zelvor::model_open(argv[1], message, sizeof message);
  if (!model) {
    std::fprintf(stderr, "engine_speakers: %s\n", message);
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Division drops an incomplete last sample: 10 bytes give 2 floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  bytes.copy(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  zelvor::Diarizer* d = zelvor::diarizer_create(model, 2);
  int status = 1;
  if (d) {
    Out out{zelvor::diarizer_speakers(model)};
    // Push and finish share one Out, so numbering must run on across both. A failed push skips
    // finish, and frames out of order give status 1 though they were printed.
    status = zelvor::diarizer_push(d, samples.data(), samples.size(), print, &out) != 0 ||
             zelvor::diarizer_finish(d, print, &out) != 0 || !out.ordered;
    zelvor::diarizer_free(d);
  }
  zelvor::model_close(model);
  return status;
}
