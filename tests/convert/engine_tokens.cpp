// Prints the tokens the engine emits for raw 16 kHz float files, one line per file:
// "piece@frame+frames ...", frames counted from the start of the file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zelvor/model.h"
#include "zelvor/recognizer.h"

namespace {

struct Collected {
  std::string line;
};

// Adds one window's tokens to the line. Token frames count from the window's start, so frame 5 in
// a window starting at 100 is written as @105.
int collect(void* user, const zelvor::WindowResult* r) {
  auto* c = static_cast<Collected*>(user);
  for (int32_t i = 0; i < r->token_count; ++i) {
    const zelvor::Token& t = r->tokens[i];
    // Testing the line rather than i also puts a space between the tokens of two windows.
    if (!c->line.empty()) c->line += ' ';
    c->line += std::to_string(t.piece) + '@' + std::to_string(t.frame + r->start_frame) + '+' +
               std::to_string(t.frames);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine_tokens MODEL.zvm FILE.f32...\n");
    return 2;
  }
  char message[512];
  zelvor::Model* model = zelvor::model_open(argv[1], message, sizeof message);
  if (!model) {
    std::fprintf(stderr, "engine_tokens: %s\n", message);
    return 1;
  }
  zelvor::Recognizer* rec = zelvor::recognizer_new(model, 2);
  int status = rec ? 0 : 1;
  // Without a recognizer the loop never runs and status is already 1. The first file that fails
  // ends the loop, leaving later files untried.
  for (int i = 2; rec && i < argc && status == 0; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    bytes.copy(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
    const zelvor::AudioSource source = zelvor::audio_source_from_samples(samples.data(), samples.size());
    // A new line for each file; windows of the same file add to it.
    Collected c;
    if (zelvor::recognizer_transcribe(rec, &source, nullptr, collect, &c) != 0) {
      std::fprintf(stderr, "engine_tokens: %s: the transcription failed\n", argv[i]);
      status = 1;
    }
    // Runs after a failure too, printing whatever tokens were collected before it, so the exit
    // status has to be checked as well.
    std::printf("%s\n", c.line.c_str());
  }
  // The recognizer was made from the model, so it is released first.
  zelvor::recognizer_free(rec);
  zelvor::model_close(model);
  return status;
}
