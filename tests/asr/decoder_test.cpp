#include "engine/asr/decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/model/model.h"
#include "engine/platform/thread_pool.h"
#include "tiny_model.h"

namespace zelvor {
namespace {

// A tiny model whose joint reads its choice straight from the encoder side: the prediction
// side is zero, encoder column c < 15 votes for piece c, column 15 for the blank, and column
// 16 + i for duration i (durations 0 1 2 3 4).
class CraftedJoint : public testing::Test {
 protected:
  static constexpr uint32_t J = 32, V = 128, T = 5, R = 144;
  void SetUp() override {
    zvm::RecognizerShape s = test::tiny_shape();
    s.max_symbols = 3;
    zvm::Writer w = zvm::make_recognizer(s, 5, "crafted");
    w.q8("joint.pred.w", J, s.pred_hidden, std::vector<int8_t>(J * s.pred_hidden, 0),
         std::vector<float>(J, 1.0f));
    w.f32("joint.pred.b", J, 1, std::vector<float>(J, 0.0f));
    std::vector<int8_t> out(R * J, 0);
    for (uint32_t c = 0; c < 15; ++c) out[c * J + c] = 127;
    out[V * J + 15] = 127;
    for (uint32_t i = 0; i < T; ++i) out[(V + 1 + i) * J + 16 + i] = 127;
    w.q8("joint.out.w", R, J, out, std::vector<float>(R, 1.0f));
    w.f32("joint.out.b", R, 1, std::vector<float>(R, 0.0f));
    model_ = test::open_model(w);
    ASSERT_TRUE(model_);
    ASSERT_TRUE(decoder_init(state_, *model_->recognizer));
  }

  // Encoder rows from (token column(s), duration index) per frame.
  static std::vector<float> rows(const std::vector<std::pair<std::vector<int>, int>>& frames) {
    std::vector<float> enc(frames.size() * J, 0.0f);
    for (size_t f = 0; f < frames.size(); ++f) {
      for (int c : frames[f].first) enc[f * J + size_t(c)] = 1.0f;
      enc[f * J + 16 + size_t(frames[f].second)] = 1.0f;
    }
    return enc;
  }

  std::vector<Token> decode(const std::vector<float>& enc, ThreadPool* pool = nullptr,
                            bool use_pool = false) {
    const int64_t n = decoder_run(state_, *model_->recognizer, pool, 4, uint32_t(enc.size() / J),
                                  enc.data(), use_pool);
    EXPECT_GE(n, 0);
    return std::vector<Token>(state_.tokens.begin(), state_.tokens.begin() + n);
  }

  static std::string show(const std::vector<Token>& t) {
    std::string s;
    for (const Token& k : t) {
      s += std::to_string(k.piece) + "@" + std::to_string(k.frame) + "+" +
           std::to_string(k.frames) + " ";
    }
    return s;
  }

  test::ModelPtr model_;
  DecoderState state_;
};

TEST_F(CraftedJoint, Cases) {
  const int blank = 15;
  struct Case {
    const char* name;
    std::vector<std::pair<std::vector<int>, int>> frames;
    const char* want;
  };
  const Case cases[] = {
      {"all blanks of duration 0", {{{blank}, 0}, {{blank}, 0}, {{blank}, 0}}, ""},
      // A blank of duration 4 at frame 0 skips frames 1 to 3 (which would emit piece 9).
      {"blank jumps", {{{blank}, 4}, {{9}, 1}, {{9}, 1}, {{9}, 1}, {{2}, 1}, {{blank}, 1}},
       "2@4+1 "},
      // A piece of duration 0 repeats until max_symbols (3), then the frame moves on.
      {"max symbols", {{{7}, 0}, {{blank}, 1}}, "7@0+0 7@0+0 7@0+0 "},
      // At the last frame, emissions stop once the next frame would pass the end.
      {"last frame", {{{blank}, 1}, {{6}, 0}}, "6@1+0 6@1+0 6@1+0 "},
      {"piece with duration", {{{4}, 2}, {{1}, 1}, {{3}, 1}}, "4@0+2 3@2+1 "},
      // Ties: the lower piece wins, also against the blank.
      {"tie between pieces", {{{7, 5}, 1}}, "5@0+1 "},
      {"tie with the blank", {{{blank, 3}, 1}}, "3@0+1 "},
      {"tie between durations", {{{8}, 1}}, "8@0+1 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(decode(rows(c.frames))), c.want) << c.name;
  }
  // Durations tie: columns 17 and 19 (durations 1 and 3) both hot: the lower wins.
  std::vector<float> enc = rows({{{8}, 1}, {{blank}, 1}, {{blank}, 1}});
  enc[16 + 3] = 1.0f;
  EXPECT_EQ(show(decode(enc)), "8@0+1 ");
  EXPECT_EQ(decoder_run(state_, *model_->recognizer, nullptr, 1, 0, enc.data(), false), 0);
}

TEST_F(CraftedJoint, PoolLeavesActiveCountAsItWas) {
  ThreadPool* pool = pool_create(3);
  const auto enc = rows({{{4}, 0}, {{1}, 1}});
  EXPECT_EQ(show(decode(enc, pool, true)), show(decode(enc)));
  EXPECT_EQ(pool_active(pool), 3);
  pool_destroy(pool);
}

}  // namespace
}  // namespace zelvor

namespace zelvor {
namespace {

// With V = 8192 the joint's output (8208 rows) runs on the pool; the tokens stay the same.
TEST(Decoder, LargeVocabularyOnThePoolGivesTheSameTokens) {
  zvm::RecognizerShape s = test::tiny_shape();
  s.vocab = 8192;
  auto model = test::open_model(zvm::make_recognizer(s, 9, "big"));
  ASSERT_TRUE(model);
  const RecognizerWeights& w = *model->recognizer;
  ASSERT_EQ(w.joint_rows, 8208u);
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0, 1);
  std::vector<float> enc(60 * w.joint_hidden);
  for (float& v : enc) v = g(rng);
  DecoderState a, b;
  ASSERT_TRUE(decoder_init(a, w));
  ASSERT_TRUE(decoder_init(b, w));
  ThreadPool* pool = pool_create(3);
  const int64_t n = decoder_run(a, w, nullptr, 1, 60, enc.data(), false);
  EXPECT_GT(n, 0);
  ASSERT_EQ(decoder_run(b, w, pool, 3, 60, enc.data(), true), n);
  for (int64_t i = 0; i < n; ++i) {
    EXPECT_EQ(a.tokens[size_t(i)].piece, b.tokens[size_t(i)].piece);
    EXPECT_EQ(a.tokens[size_t(i)].frame, b.tokens[size_t(i)].frame);
    EXPECT_EQ(a.tokens[size_t(i)].frames, b.tokens[size_t(i)].frames);
  }
  pool_destroy(pool);
}

}  // namespace
}  // namespace zelvor
