#include "transcribe/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/transcript_digest.h"
#include "support/test_vocabulary.h"

namespace zelvor {
namespace {

using testing::TestVocabulary;

// One window the scripted engine delivers.
struct ScriptedWindow {
  uint64_t index;
  std::string script;  // TestVocabulary script, frames relative to the window
  int64_t first_sample;
  int64_t end_sample;
  int32_t provisional = 0;
  int32_t recovered = 0;
};

// Plays windows into the job's callback the way the engine would, with the engine's
// progress sums; total_samples 0 stands for a source of unknown length.
struct ScriptedEngine {
  TestVocabulary vocabulary;
  std::vector<ScriptedWindow> windows;
  uint64_t count = 0;  // windows planned (0: unknown)
  int result = 0;
  int callback_returned = 0;

  JobRecognizer recognizer() {
    JobRecognizer r;
    r.vocabulary = vocabulary.vocabulary();
    r.model_name = "test-model";
    r.frame_seconds = 0.08;
    r.sample_rate = 16000;
    r.transcribe = [this](const AudioSource& source, ResultCallback callback, void* user) {
      if (source.total == 0) return 0;
      uint64_t total = 0, done = 0;
      if (count)
        for (const auto& w : windows)
          if (!w.provisional) total += w.end_sample - w.first_sample;
      for (const auto& w : windows) {
        std::vector<Token> tokens = vocabulary.say(w.script);
        if (!w.provisional) done += w.end_sample - w.first_sample;
        WindowResult r;
        r.index = w.index;
        r.count = count;
        r.first_sample = w.first_sample;
        r.end_sample = w.end_sample;
        r.tokens = tokens.data();
        r.token_count = static_cast<int32_t>(tokens.size());
        r.recovered = w.recovered;
        r.done_samples = done;
        r.total_samples = total;
        r.start_frame = static_cast<int32_t>((w.first_sample + 640) / 1280);
        r.provisional = w.provisional;
        callback_returned = callback(user, &r);
        if (callback_returned) return 1;
      }
      return result;
    };
    return r;
  }
};

struct JobRun {
  bool ok;
  Transcript transcript;
  std::string error;
  std::vector<std::string> progress;
};

JobRun run(ScriptedEngine& engine, uint64_t samples) {
  std::vector<float> audio(samples, 0.0f);
  JobRun out;
  JobInput input;
  input.samples = audio.data();
  input.count = audio.size();
  input.display_name = "talk.wav";
  input.progress = [&](std::string_view text) { out.progress.emplace_back(text); };
  out.ok = run_transcription_job(engine.recognizer(), input, out.transcript, out.error);
  return out;
}

TEST(TranscriptionJob, EmptyBufferGivesEmptyTranscript) {
  ScriptedEngine engine;
  JobRun r = run(engine, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.transcript.sentences.empty());
  EXPECT_TRUE(r.transcript.chunks.empty());
  EXPECT_EQ(r.transcript.duration, 0.0);
  EXPECT_EQ(r.transcript.file, "talk.wav");
  EXPECT_EQ(r.transcript.model, "test-model");
  EXPECT_FALSE(r.transcript.speaker_names.has_value());
}

TEST(TranscriptionJob, WindowsBecomeSentencesChunksAndProgress) {
  ScriptedEngine engine;
  engine.count = 2;
  engine.windows = {
      {0, "_Hello. +20 _How _are", 0, 320000, 0, 1},
      {1, "_you? +10 _Fine", 320000, 480000},
  };
  JobRun r = run(engine, 480000);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.transcript.sentences.size(), 3u);
  EXPECT_EQ(r.transcript.sentences[0].text, "Hello.");
  EXPECT_EQ(r.transcript.sentences[2].text, "Fine");
  EXPECT_DOUBLE_EQ(r.transcript.duration, 30.0);
  ASSERT_EQ(r.transcript.chunks.size(), 2u);
  EXPECT_EQ(r.transcript.chunks[0].start, 0.0);
  EXPECT_EQ(r.transcript.chunks[0].end, 20.0);
  EXPECT_EQ(r.transcript.chunks[0].retried, 1);
  // Words each window added: Hello How are, then you Fine (the last sentence is closed at the
  // end of the file and counted in the last chunk).
  EXPECT_EQ(r.transcript.chunks[0].words, 3u);
  EXPECT_EQ(r.transcript.chunks[1].words, 2u);
  EXPECT_EQ(r.progress, (std::vector<std::string>{"talk.wav: transcribing 67%",
                                                  "talk.wav: transcribing 100%"}));
}

TEST(TranscriptionJob, ProvisionalWindowRedoneEqualsInOrderRun) {
  // The length is unknown: window 0 comes provisional, then window 1, then window 0 again,
  // completed. The result must equal a run that saw the final windows once, in order.
  ScriptedEngine redone;
  redone.windows = {
      {0, "_One _two", 0, 160000, 1},
      {1, "_Four. _Five.", 160000, 320000},
      {0, "_One _two _three.", 0, 160000},
  };
  JobRun a = run(redone, 320000);
  ASSERT_TRUE(a.ok) << a.error;

  ScriptedEngine in_order;
  in_order.windows = {
      {0, "_One _two _three.", 0, 160000},
      {1, "_Four. _Five.", 160000, 320000},
  };
  JobRun b = run(in_order, 320000);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(sentences_json(a.transcript.sentences), sentences_json(b.transcript.sentences));
  ASSERT_EQ(a.transcript.chunks.size(), b.transcript.chunks.size());
  for (size_t i = 0; i < a.transcript.chunks.size(); i++)
    EXPECT_EQ(a.transcript.chunks[i].words, b.transcript.chunks[i].words);
  EXPECT_EQ(a.transcript.sentences[0].text, "One two three.");
}

TEST(TranscriptionJob, Failures) {
  {
    ScriptedEngine engine;
    engine.count = 1;
    engine.windows = {{0, "_a", 0, 16000}};
    engine.result = -1;
    JobRun r = run(engine, 16000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "out of memory while transcribing");
  }
  {
    // Window 1 comes twice, window 0 never.
    ScriptedEngine engine;
    engine.windows = {{1, "_a", 16000, 32000}, {1, "_a", 16000, 32000}};
    JobRun r = run(engine, 32000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "a chunk did not come");
  }
}

}  // namespace
}  // namespace zelvor
