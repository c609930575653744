/*
 * Turns the environment into a decoder setup and decodes a file with it. The setup is rebuilt on
 * each decode_file call, so a changed variable or PATH counts from the next file.
 */
#include "decode/decoder_choice.h"

#include <cstdlib>
#include <new>

#include "decode/ffmpeg.h"
#include "util/lower_case.h"
#include "zelvor/audio.h"

namespace zelvor {

DecoderChoice decoder_choice(const char* value) {
  if (!value) return DecoderChoice::automatic;
  const std::string lower = unicode_lower(value);
  if (lower == "os") return DecoderChoice::os;
  if (lower == "ffmpeg") return DecoderChoice::ffmpeg;
  // An unrecognised value acts like an unset variable.
  return DecoderChoice::automatic;
}

DecoderSetup decoder_setup_from_environment() {
  DecoderSetup setup;
  setup.choice = decoder_choice(std::getenv("ZELVOR_DECODER"));
  setup.os_available = media_foundation_available();
  // PATH isn't searched when only the system decoder may run.
  if (setup.choice != DecoderChoice::os) setup.ffmpeg = find_ffmpeg();
  return setup;
}

DecodeResult decode_file(const std::string& path) {
  try {
    return decode_file_with(path, decoder_setup_from_environment());
  } catch (const std::bad_alloc&) {  // an hours-long buffer that cannot be copied or cut
    return DecodeResult::fail("problem.memory");
  }
}

}  // namespace zelvor
