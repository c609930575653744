// Decoding and resampling one hour of 44.1 kHz stereo 16-bit WAV through the engine's reader
// and the converter: one minute written once, decoded sixty times.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder_choice.h"

namespace {

// Emits the low byte first whatever the host's byte order: 44100, which is 0xAC44, begins 0x44,
// 0xAC. The braces build the string from a list of characters, so zero bytes are kept as content,
// as in le16(1), which is the two bytes 1 and 0.
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string write_minute() {
  const uint32_t rate = 44100, frames = rate * 60;
  // Four bytes per frame, one 16-bit sample for each of two channels: 2,646,000 frames make
  // 10,584,000 bytes.
  std::string data(size_t(frames) * 4, '\0');
  for (uint32_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    auto l = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * t)));
    auto r = int16_t(std::lround(9000 * std::sin(2 * M_PI * 1234 * t)));
    std::memcpy(&data[size_t(i) * 4], &l, 2);
    std::memcpy(&data[size_t(i) * 4 + 2], &r, 2);
  }
  // PCM tag, channels, frame rate, bytes per second (176,400), bytes per frame, bits per sample.
  // These six fields add up to the 16 bytes that the chunk size below declares, so the two must
  // change together.
  std::string fmt = le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16);
  std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
  char path[] = "/tmp/zelvor-bench-XXXXXX";
  int fd = mkstemp(path);
  // The RIFF size counts what follows the size field: 36 bytes of headers plus the samples,
  // 10,584,036 here.
  std::string bytes = "RIFF" + le32(uint32_t(body.size())) + body;
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  close(fd);
  return path;
}

void BM_DecodeHourOfWav(benchmark::State& state) {
  const std::string path = write_minute();
  const zelvor::DecoderSetup setup{zelvor::DecoderChoice::automatic, false, std::nullopt};
  size_t samples = 0;
  for (auto _ : state) {
    for (int minute = 0; minute < 60; ++minute) {
      auto r = zelvor::decode_file_with(path, setup);
      if (r.kind != zelvor::DecodeResult::Kind::samples) state.SkipWithError("decode failed");
      samples += r.samples.size();
      benchmark::DoNotOptimize(r.samples.data());
    }
  }
  // Each decode opens the file again by its path, so it can go only after the loop.
  std::remove(path.c_str());
  state.counters["audio_seconds"] = benchmark::Counter(3600.0 * double(state.iterations()));
  state.counters["x_real_time"] = benchmark::Counter(3600.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  // The tally runs over all iterations, hence the division to get the samples of one hour.
  state.counters["out_samples"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_DecodeHourOfWav)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
