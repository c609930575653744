/*
 * Opens the model that tells speakers apart and creates its diarizer, taking the file named by the
 * options or else the one in the application's data folder. A failure partway leaves what was
 * already opened in the members, for the destructor to release.
 */
#include "cli/speaker_session.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "model/store.h"

namespace zelvor {

// The diarizer was created from the model, so it goes first.
SpeakerSession::~SpeakerSession() {
  diarizer_free(diarizer);
  model_close(model);
}

bool SpeakerSession::open(const Options& options, std::string& error) {
  if (options.diarizer) {
    path = *options.diarizer;
  } else {
    std::optional<std::filesystem::path> folder = data_folder();
    if (!folder) {
      error = "no folder for the app's data";
      return false;
    }
    std::filesystem::path file = model_folder(*folder) / "nemotron-3-diarization.zvm";
    std::error_code ec;
    // With an error code, a folder that can't be read counts as a missing file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
      error = fmt::format("the speaker model isn't downloaded: zelvor-cli download {} "
                          "downloads it, or name one with --diarizer",
                          "nemotron-3-diarization");
      return false;
    }
    path = file.string();
  }
  char message[1024] = "";
  model = model_open(path.c_str(), message, sizeof message);
  if (!model) {
    error = message;
    return false;
  }
  if (diarizer_speakers(model) == 0) {
    error = fmt::format("{} says what is said, not who speaks when", model_name(model));
    return false;
  }
  diarizer = diarizer_create(model, options.threads);
  if (!diarizer) {
    error = "not enough memory to tell the speakers apart";
    return false;
  }
  return true;
}

}  // namespace zelvor
