#pragma once
// A tiny random speech model and spoken audio files for driving the real program.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zelvor::test {

inline const std::string kCli = ZELVOR_BINARY_DIR "/src/cli/zelvor-cli";

// Made once per test program: the model and a few seconds of speech as WAV.
struct CommandFixture {
  TempDir dir;
  std::string model;   // a tiny random recognizer
  std::string speech;  // spoken English, 16-bit WAV
  CommandFixture();
};

const CommandFixture& command_fixture();

// Runs zelvor-cli with HOME in a fresh folder, so no settings of the machine interfere.
ProgramRun run_cli(const std::vector<std::string>& args,
                   std::map<std::string, std::string> env = {});

// Speech made by espeak-ng, converted by ffmpeg when the name asks for another format.
void speak(const std::string& text, const std::filesystem::path& out);

}  // namespace zelvor::test
