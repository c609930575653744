// A transcription on several lanes that fails part-way leaves the recognizer as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "tiny_model.h"
#include "zelvor/recognizer.h"

namespace {
std::atomic<bool> refuse_aligned{false};
}  // namespace

// The engine's working areas come from aligned_alloc; this test program can refuse them.
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  if (refuse_aligned) return nullptr;
  void* p = nullptr;
  return posix_memalign(&p, std::max(alignment, sizeof(void*)), size) == 0 ? p : nullptr;
}

namespace zelvor {
namespace {

int ignore(void*, const WindowResult*) { return 0; }

int transcribe(Recognizer* r, const std::vector<float>& x) {
  const AudioSource s = audio_source_from_samples(x.data(), x.size());
  return recognizer_transcribe(r, &s, nullptr, ignore, nullptr);
}

TEST(LaneFailure, ThreadCountIsRestored) {
  auto model = test::tiny_model();
  ASSERT_TRUE(model);
  Recognizer* r = recognizer_new(model.get(), 8);
  ASSERT_TRUE(r);
  // One full-length window first, so the recognizer's own area holds any window; then the
  // second lane's area, needed only for several windows, cannot be had.
  std::vector<float> one = test::speechlike(31, 5);
  one.resize(491520);
  ASSERT_EQ(transcribe(r, one), 0);
  const std::vector<float> many = test::speechlike(120, 6);
  refuse_aligned = true;
  const int failed = transcribe(r, many);
  refuse_aligned = false;
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(recognizer_threads(r), 8);
  EXPECT_EQ(transcribe(r, many), 0);
  recognizer_free(r);
}

}  // namespace
}  // namespace zelvor
