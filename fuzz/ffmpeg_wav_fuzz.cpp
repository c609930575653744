// ffmpeg's WAV output stream as run_ffmpeg reads it from the pipe, converter included.

#include "decode/ffmpeg.h"
#include "fuzz_file.h"

using namespace zelvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  DecodeResult result = read_wav_stream(file.fd());
  if (result.kind == DecodeResult::Kind::error && result.error.key.empty())
    fuzz::broken("an error without a message key");
  return 0;
}
