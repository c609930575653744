#pragma once
// From any input file to mono float samples at 16,000 Hz, with every failure as a message key.

#include <string>
#include <vector>

namespace zelvor {

constexpr unsigned kAudioRate = 16000;

// Mono samples at kAudioRate, owned by the caller; not clamped.
using AudioBuffer = std::vector<float>;

// A message key (such as "decode.not_found") and an English detail, possibly empty.
struct DecodeError {
  std::string key;
  std::string detail;
};

// One of three outcomes: samples, no audio (the caller reports "decode.no_audio"), or an error.
struct DecodeResult {
  enum class Kind { samples, no_audio, error };
  Kind kind = Kind::no_audio;
  AudioBuffer samples;
  DecodeError error;

  static DecodeResult of(AudioBuffer s) { return {Kind::samples, std::move(s), {}}; }
  static DecodeResult none() { return {Kind::no_audio, {}, {}}; }
  static DecodeResult fail(std::string key, std::string detail = {}) {
    return {Kind::error, {}, {std::move(key), std::move(detail)}};
  }
};

// Decodes `path` (as given on the command line) with the decoders ZELVOR_DECODER allows.
DecodeResult decode_file(const std::string& path);

}  // namespace zelvor
