/*
 * Supplies the command tests with a tiny model, a spoken WAV and a way to run the real program.
 * The fixture is built at the first call of command_fixture() and then shared, so tests must treat
 * its files as read-only. Failures while building it throw.
 */
#include "command_fixture.h"

#include <gtest/gtest.h>

#include "zvm/presets.h"

namespace zelvor::test {

namespace {

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun r = run_program(program, args);
  if (r.status != 0)
    throw std::runtime_error(program + " failed (is it installed?): " + r.err);
}

}  // namespace

void speak(const std::string& text, const std::filesystem::path& out) {
  if (out.extension() == ".wav") {
    run_tool("/usr/bin/espeak-ng", {"-w", out.string(), text});
    return;
  }
  std::filesystem::path wav = out;
  // The suffix is appended, not swapped in: talk.mp3 goes through talk.mp3.source.wav, which
  // leaves a talk.wav beside it alone.
  wav += ".source.wav";
  run_tool("/usr/bin/espeak-ng", {"-w", wav.string(), text});
  run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), out.string()});
  std::filesystem::remove(wav);
}

CommandFixture::CommandFixture() {
  model = (dir / "tiny.zvm").string();
  std::string error;
  if (!zvm::make_recognizer(*zvm::recognizer_preset("tiny"), 7, "tiny").write(model, &error))
    throw std::runtime_error("cannot write the model: " + error);
  speech = (dir / "speech.wav").string();
  speak("Good morning. The weather is fine today, and we will walk to the river.", speech);
}

const CommandFixture& command_fixture() {
  static CommandFixture fixture;
  return fixture;
}

ProgramRun run_cli(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  static TempDir home;
  // emplace keeps a HOME the caller has passed; otherwise all runs of this test program share one
  // folder.
  env.emplace("HOME", home.path().string());
  return run_program(kCli, args, env, {"XDG_DATA_HOME", "ZELVOR_THREADS", "ZELVOR_KERNELS"});
}

}  // namespace zelvor::test
