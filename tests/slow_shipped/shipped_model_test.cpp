// The recognizer the project ships, opened as the program opens it.
#include <gtest/gtest.h>

#include <string>

#include "zelvor/model.h"

namespace zelvor {
namespace {

const std::string kShipped = ZELVOR_SOURCE_DIR "/models/zelvor-demo-en.zvm";

TEST(ShippedModel, OpensAsADemoRecognizer) {
  char msg[512] = "";
  Model* model = model_open(kShipped.c_str(), msg, sizeof msg);
  ASSERT_NE(model, nullptr) << msg;
  EXPECT_STREQ(model_name(model), "zelvor-demo-en");
  EXPECT_EQ(model_sample_rate(model), 16000u);
  EXPECT_DOUBLE_EQ(model_frame_seconds(model), 0.08);  // hop 160 x 8 at 16 kHz
  model_close(model);
}

}  // namespace
}  // namespace zelvor
