// Decoding and resampling one hour of 44.1 kHz stereo 16-bit WAV through the engine's reader
// and the converter: one minute written once, decoded sixty times. And half an hour of
// compressed audio, 44.1 kHz stereo AAC and 48 kHz mono MP3 made by ffmpeg, decoded in-process
// and by the ffmpeg program in the same run, the in-process time given as a ratio to ffmpeg's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decode/decoder_choice.h"
#include "decode/ffmpeg.h"

namespace {

// Emits the low byte first whatever the host's byte order, as RIFF fields need: le16(16) gives the
// bytes 10 00 in hex. The braces build the string from a list of chars, so zero bytes are kept.
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Returns the path of a new file, which the caller must delete. One minute is 2,646,000 frames of
// 4 bytes, left sample then right, so 10,584,000 bytes of data.
std::string write_minute() {
  const uint32_t rate = 44100, frames = rate * 60;
  std::string data(size_t(frames) * 4, '\0');
  for (uint32_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    auto l = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * t)));
    auto r = int16_t(std::lround(9000 * std::sin(2 * M_PI * 1234 * t)));
    std::memcpy(&data[size_t(i) * 4], &l, 2);
    std::memcpy(&data[size_t(i) * 4 + 2], &r, 2);
  }
  // PCM tag, channels, frames per second, bytes per second (176,400), bytes per frame and bits per
  // sample: 16 bytes together, the chunk length written below.
  std::string fmt = le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16);
  // The RIFF size counts what follows it, "WAVE" included, so that tag belongs to the body: 36 +
  // 10,584,000 bytes.
  std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/zelvor-bench-XXXXXX";
  int fd = mkstemp(path);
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
  std::remove(path.c_str());
  state.counters["audio_seconds"] = benchmark::Counter(3600.0 * double(state.iterations()));
  // kIsRate divides by the elapsed time, here wall time: an hour decoded in 2 s reads 1800.
  state.counters["x_real_time"] = benchmark::Counter(3600.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["out_samples"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_DecodeHourOfWav)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

struct Compressed {
  const char* suffix;
  const char* encode;  // ffmpeg's arguments after the input
  uint32_t rate;
};

// The benchmark's Arg values index this table.
const Compressed kCompressed[] = {
    {".m4a", "-ac 2 -c:a aac -b:a 128k", 44100},
    {".mp3", "-ac 1 -c:a libmp3lame -b:a 64k", 48000},
};

// Half an hour of a gliding tone over pink noise, so the codec has real work in every frame.
std::string encode_half_hour(const std::string& ffmpeg, const Compressed& c) {
  // A directory of its own lets the file inside carry the suffix, from which ffmpeg picks the
  // container.
  char dir[] = "/tmp/zelvor-bench-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string path = std::string(dir) + "/half-hour" + c.suffix;
  const std::string rate = std::to_string(c.rate);
  // The bar separates the expressions of two channels, and the single quotes keep it and the
  // parentheses from the shell. normalize=0 adds tone and noise at their given levels.
  const std::string command = "'" + ffmpeg + "' -v error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*(300+200*sin(t/7))*t)|0.3*sin(2*PI*(500+100*sin(t/5))*t):s=" +
                              rate + ":d=1800' -f lavfi -i 'anoisesrc=c=pink:a=0.05:r=" + rate +
                              ":d=1800' -filter_complex '[0][1]amix=inputs=2:normalize=0' " + c.encode + " '" + path + "'";
  // A failed run can leave a partial file, and rmdir takes only an empty directory.
  if (std::system(command.c_str()) != 0) {
    std::remove(path.c_str());
    rmdir(dir);
    return {};
  }
  return path;
}

// Returns wall seconds, or -1 on failure with *samples left as it was.
double seconds_to_decode(const std::string& path, const zelvor::DecoderSetup& setup, size_t* samples) {
  const auto start = std::chrono::steady_clock::now();
  auto r = zelvor::decode_file_with(path, setup);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.kind != zelvor::DecodeResult::Kind::samples) return -1;
  *samples = r.samples.size();
  benchmark::DoNotOptimize(r.samples.data());
  return s;
}

// Encoding happens before the loop and stays untimed. Each iteration decodes the file both ways
// back to back, so both meet similar machine load.
void BM_DecodeHalfHourCompressed(benchmark::State& state) {
  const Compressed& c = kCompressed[state.range(0)];
  const std::optional<std::string> ffmpeg = zelvor::find_ffmpeg();
  if (!ffmpeg) {
    state.SkipWithError("no ffmpeg on PATH to make the file and to compare with");
    return;
  }
  const std::string path = encode_half_hour(*ffmpeg, c);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  const zelvor::DecoderSetup in_process{zelvor::DecoderChoice::os, true, std::nullopt};
  const zelvor::DecoderSetup program{zelvor::DecoderChoice::ffmpeg, false, ffmpeg};
  double ours = 0, theirs = 0;
  size_t samples = 0, their_samples = 0;
  for (auto _ : state) {
    const double a = seconds_to_decode(path, in_process, &samples);
    const double b = seconds_to_decode(path, program, &their_samples);
    // SkipWithError does not leave the loop; the break does, and the cleanup below still runs.
    if (a < 0 || b < 0) {
      state.SkipWithError("decode failed");
      break;
    }
    ours += a;
    theirs += b;
  }
  std::remove(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
  const double n = double(state.iterations());
  state.SetLabel(c.suffix + 1);
  state.counters["in_process_s"] = ours / n;
  state.counters["ffmpeg_s"] = theirs / n;
  // Below 1 the in-process decoder is faster: 3 s against 6 s gives 0.5.
  state.counters["ratio_to_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
  state.counters["out_samples"] = double(samples);
  state.counters["ffmpeg_out_samples"] = double(their_samples);
}
// Wall time is needed because the ffmpeg program's work is not in this process's CPU time. The
// reported time covers both decodes; the counters split it.
BENCHMARK(BM_DecodeHalfHourCompressed)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
