#pragma once
// The ffmpeg executable as a decoder: found on PATH, run as a child process that writes
// 32-bit float WAV to a pipe.

#include <optional>
#include <string>

#include "decode/decode.h"

namespace zelvor {

// The full path of the first executable regular file named "ffmpeg" in a PATH folder.
std::optional<std::string> find_ffmpeg();

DecodeResult run_ffmpeg(const std::string& ffmpeg, const std::string& input);

// Reads ffmpeg's WAV output from `fd` to its end through the converter. Samples, no audio
// (the stream held no usable audio), or an error.
DecodeResult read_wav_stream(int fd);

// The outcome of a run that exited with a non-zero code, from its standard-error text.
DecodeResult ffmpeg_failure(const std::string& input, const std::string& stderr_text);

}  // namespace zelvor
