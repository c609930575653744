#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../asr/tiny_model.h"
#include "diar_fixture.h"
#include "transcribe/diarizer_track.h"

namespace zelvor::test {
namespace {

constexpr uint32_t kFrame = 1280;  // recognizer frame in samples

// Every token with a non-zero piece is a word of its own; piece 0 belongs to no word.
uint64_t one_word_each(const void*, const Token* tokens, size_t count, Word* words) {
  uint64_t n = 0;
  for (size_t i = 0; i < count; ++i)
    if (tokens[i].piece != 0)
      words[n++] = {int32_t(i), 1, tokens[i].frame, tokens[i].frame + tokens[i].frames};
  return n;
}

struct Window {
  int64_t first_sample;
  std::vector<Token> tokens;
};

// Windows of 4 s with a token every 3 frames; every fourth token (and the first of the second
// window) is outside any word.
std::vector<Window> windows(size_t samples) {
  std::vector<Window> out;
  for (int64_t first = 0; first + 4 * 16000 <= int64_t(samples); first += 4 * 16000) {
    Window w{first, {}};
    for (int32_t f = 0, i = 0; f + 2 <= 50; f += 3, ++i)
      w.tokens.push_back({uint32_t(i % 4 == 3 || (first > 0 && i == 0) ? 0 : 1 + i), f, 2});
    out.push_back(w);
  }
  return out;
}

TEST(DiarizerTrack, NumbersSpeakersByFirstAppearance) {
  // This seed's random network hears three speakers in the audio below.
  DiarModelPtr model = tiny_diarizer(tiny_diarizer_shape(), 1);
  const std::vector<float> audio = speechlike(8.5, 12);
  // The whole file's probabilities, to know which diarizer speaker each word gets.
  FrameLog all;
  all.speakers = 4;
  {
    DiarizerPtr d(diarizer_create(model.get(), 1));
    ASSERT_EQ(diarizer_push(d.get(), audio.data(), audio.size(), FrameLog::take, &all), 0);
    ASSERT_EQ(diarizer_finish(d.get(), FrameLog::take, &all), 0);
  }
  Vocabulary vocabulary;
  vocabulary.words = one_word_each;
  DiarizerPtr d(diarizer_create(model.get(), 2));
  DiarizerTrack track({d.get(), model.get(), &vocabulary, kFrame, audio.data(), audio.size()});
  for (int round = 0; round < 2; ++round) {  // the second round after a reset, as for a new file
    track.reset();
    std::map<int32_t, int32_t> numbers;  // diarizer speaker -> number
    std::set<int32_t> used;
    for (const Window& w : windows(audio.size())) {
      std::vector<int32_t> got;
      std::string error;
      ASSERT_TRUE(track.number_tokens({w.tokens.data(), w.tokens.size(), w.first_sample}, got,
                                      error))
          << error;
      ASSERT_EQ(got.size(), w.tokens.size());
      int32_t previous = 0;
      for (size_t i = 0; i < w.tokens.size(); ++i) {
        if (w.tokens[i].piece == 0) continue;
        const SpeakerSegment seg{w.first_sample + int64_t(kFrame) * w.tokens[i].frame,
                                 w.first_sample + int64_t(kFrame) * (w.tokens[i].frame + 2)};
        int32_t index = -1;
        diarizer_assign(model.get(), all.probabilities.data(), uint64_t(all.frames()), kFrame,
                        &seg, 1, &index);
        if (!numbers.count(index)) numbers[index] = int32_t(numbers.size()) + 1;
        EXPECT_EQ(got[i], numbers[index]) << "round " << round << ", token " << i;
        used.insert(got[i]);
      }
      // Tokens outside words follow the token before them, or the window's first number.
      int32_t first_number = 0;
      for (size_t i = 0; i < w.tokens.size() && !first_number; ++i)
        if (w.tokens[i].piece != 0) first_number = got[i];
      for (size_t i = 0; i < w.tokens.size(); ++i) {
        if (w.tokens[i].piece == 0) EXPECT_EQ(got[i], previous ? previous : first_number) << i;
        previous = got[i];
      }
    }
    EXPECT_EQ(used.count(1), 1u);
    EXPECT_GE(numbers.size(), 2u) << "the fixture should hear several speakers";
    std::string error;
    ASSERT_TRUE(track.finish(error)) << error;
    for (const NumberedTurn& t : track.turns()) {
      EXPECT_GE(t.speaker, 1);
      EXPECT_LE(t.speaker, int32_t(numbers.size()));
      EXPECT_LT(t.start, t.end);
    }
  }
}

TEST(DiarizerTrack, WindowWithoutWordsGetsSpeakerOne) {
  DiarModelPtr model = tiny_diarizer();
  const std::vector<float> audio = speechlike(2.0, 1);
  Vocabulary vocabulary;
  vocabulary.words = one_word_each;
  DiarizerPtr d(diarizer_create(model.get(), 1));
  DiarizerTrack track({d.get(), model.get(), &vocabulary, kFrame, audio.data(), audio.size()});
  const Token tokens[] = {{0, 1, 1}, {0, 4, 1}};
  std::vector<int32_t> got;
  std::string error;
  ASSERT_TRUE(track.number_tokens({tokens, 2, 0}, got, error));
  EXPECT_EQ(got, (std::vector<int32_t>{1, 1}));
  ASSERT_TRUE(track.number_tokens({nullptr, 0, 0}, got, error));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(track.finish(error));
}

}  // namespace
}  // namespace zelvor::test
