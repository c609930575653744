#include "strings/catalog_en.h"

namespace zelvor {

// Only the texts the command line shows; the desktop application carries the rest. The
// system decoder here is FFmpeg's libraries, built in when found, so its absence names them.
std::string_view catalog_en_json() {
  static constexpr std::string_view json = R"json({
  "decode.cant_convert": "Can't convert this audio",
  "decode.cant_start_ffmpeg": "Couldn't start ffmpeg",
  "decode.needs_ffmpeg": "Install ffmpeg to read audio and video here",
  "decode.needs_media_foundation": "This build of zelvor-cli has no FFmpeg libraries. Install ffmpeg, or build it again with libavformat-dev, libavcodec-dev and libavutil-dev, to read files other than WAV and AIFF.",
  "decode.no_audio": "No audio track",
  "decode.not_found": "File not found",
  "decode.not_media": "Not audio or video",
  "decode.unreadable": "Can't read this file",
  "decode.unreadable_try_ffmpeg": "Can't read this file. Installing ffmpeg may help.",
  "download.cant_check": "Couldn't check the download",
  "download.cant_reach": "Can't reach {host}",
  "download.cant_save": "Couldn't save the model",
  "download.connection_lost": "Connection lost",
  "download.damaged": "The download was damaged",
  "download.disk_full": "Not enough disk space",
  "download.not_answering": "{host} isn't answering",
  "download.not_found": "Model not found",
  "download.too_much": "{host} sent too much",
  "problem.memory": "Not enough memory. Close other apps and try again."
})json";
  return json;
}

}  // namespace zelvor
