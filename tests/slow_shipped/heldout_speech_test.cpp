// The shipped recognizer on held-out sentences it never trained on, spoken by espeak-ng:
// word error rate against the sentences, and agreement with the float reference of the
// training tools (tests/slow_shipped/heldout_float.txt, written by tools/train/export.sh from
// the same clips).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "score/score.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "zelvor/model.h"
#include "zelvor/recognizer.h"
#include "zelvor/tokens.h"

namespace zelvor {
namespace {

const std::string kModel = ZELVOR_SOURCE_DIR "/models/zelvor-demo-en.zvm";
const std::string kHere = ZELVOR_SOURCE_DIR "/tests/slow_shipped/";

// From the figures measured for the shipped file (models/zelvor-demo-en.md); move them with
// each export.
constexpr double kMaxWerPercent = 10.0;  // 9.07 % measured (39 of 430 words)
// 100 % measured (48 of 48; 59 of 60 and 192 of 200 on sets with varied voices): an
// undertrained model's close calls can flip with the engine's int8 activations. The engine
// gives the same transcript on every kernel build, so the figure does not move between machines.
constexpr double kMinAgreementPercent = 95.5;

std::vector<std::string> lines_of(const std::string& path) {
  std::istringstream in(test::read_file(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string on_path(const std::string& name) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && std::filesystem::exists(d + "/" + name)) return d + "/" + name;
  return name;
}

// The clip recipe shared with tools/train/evaluate.py: espeak-ng's 22,050 Hz speech,
// resampled by sox to 16 kHz floats.
std::vector<float> speak(const test::TempDir& dir, const std::string& sentence) {
  const std::string wav = (dir / "say.wav").string(), raw = (dir / "say.f32").string();
  auto say = test::run_program(on_path("espeak-ng"), {"-v", "en-us", "-s", "165", "-w", wav, sentence});
  EXPECT_EQ(say.status, 0) << say.err;
  auto conv = test::run_program(on_path("sox"), {wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32",
                                        "-t", "raw", raw});
  EXPECT_EQ(conv.status, 0) << conv.err;
  const std::string bytes = test::read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

struct Collected {
  const Model* model;
  std::string text;
};

int collect(void* user, const WindowResult* r) {
  auto* c = static_cast<Collected*>(user);
  char buf[4096];
  tokens_text(c->model, r->tokens, static_cast<size_t>(r->token_count), buf, sizeof buf);
  if (!c->text.empty() && buf[0]) c->text += ' ';
  c->text += buf;
  return 0;
}

std::string transcribe(Recognizer* rec, const Model* model, const std::vector<float>& samples,
                       const TranscribeOptions& options) {
  const AudioSource source = audio_source_from_samples(samples.data(), samples.size());
  Collected got{model, ""};
  EXPECT_EQ(recognizer_transcribe(rec, &source, &options, collect, &got), 0);
  return got.text;
}

TEST(ShippedModel, TranscribesHeldOutSpeech) {
  const auto sentences = lines_of(kHere + "heldout.txt");
  const auto reference = lines_of(kHere + "heldout_float.txt");
  ASSERT_GE(sentences.size(), 10u);
  ASSERT_EQ(reference.size(), sentences.size()) << "run tools/train/export.sh after changing the model";
  char msg[512] = "";
  Model* model = model_open(kModel.c_str(), msg, sizeof msg);
  ASSERT_NE(model, nullptr) << msg;
  Recognizer* rec = recognizer_new(model, 0);
  ASSERT_NE(rec, nullptr);
  test::TempDir dir;
  uint64_t words = 0, errors = 0, same = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    const auto samples = speak(dir, sentences[i]);
    ASSERT_FALSE(samples.empty());
    // as a user runs it, for the word error rate
    const std::string text = transcribe(rec, model, samples, TranscribeOptions{});
    const Score s = score_texts(sentences[i], text);
    words += s.words;
    errors += s.word_errors;
    // the float reference decodes the clip as one window and knows no gap recovery
    TranscribeOptions plain;
    plain.recover_gaps = 0;
    const std::string core = transcribe(rec, model, samples, plain);
    same += core == reference[i];
    std::printf("%s\n  engine: %s\n  window: %s\n  float:  %s\n", sentences[i].c_str(), text.c_str(),
                core.c_str(), reference[i].c_str());
  }
  recognizer_free(rec);
  model_close(model);
  const double wer = 100.0 * static_cast<double>(errors) / static_cast<double>(words);
  const double agree = 100.0 * static_cast<double>(same) / static_cast<double>(sentences.size());
  std::printf("word error rate %.2f%% (%llu of %llu words); same as the float reference: %.1f%%\n", wer,
              static_cast<unsigned long long>(errors), static_cast<unsigned long long>(words), agree);
  EXPECT_LE(wer, kMaxWerPercent);
  EXPECT_GE(agree, kMinAgreementPercent);
}

}  // namespace
}  // namespace zelvor
