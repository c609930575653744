#pragma once
// Which decoders decode_file may use, read from the environment once per file.

#include <optional>
#include <string>

#include "decode/decode.h"

namespace zelvor {

enum class DecoderChoice { automatic, os, ffmpeg };

// ZELVOR_DECODER's value after full Unicode lower-casing: "os", "ffmpeg", or anything else.
DecoderChoice decoder_choice(const char* value);

struct DecoderSetup {
  DecoderChoice choice = DecoderChoice::automatic;
  bool os_available = false;          // the system decoder can be used
  std::optional<std::string> ffmpeg;  // the ffmpeg executable, when there is one
};

DecoderSetup decoder_setup_from_environment();

// decode_file with the decoders given.
DecodeResult decode_file_with(const std::string& path, const DecoderSetup& setup);

}  // namespace zelvor
