// Whole transcriptions give the same text whatever the kernel build and the thread count.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"

namespace zelvor {
namespace {

// Puts the output and the status in one string, so a single comparison covers both.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // This text lacks "(exit 0)", so a reference run that can't start stops the test.
  if (!p) return "(could not run)";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status, which is 0 only after a normal exit with code 0.
  const int status = pclose(p);
  return out + "\n(exit " + std::to_string(status) + ")";
}

TEST(EndToEnd, TranscriptIsTheSameForEveryBuildAndThreadCount) {
  const std::string cli = ZELVOR_BINARY_DIR "/src/cli/zelvor-cli";
  const std::string model = ZELVOR_SOURCE_DIR "/models/zelvor-demo-en.zvm";
  const std::string audio = ZELVOR_SOURCE_DIR "/models/zelvor-demo-en.wav";
  if (!std::filesystem::exists(cli) || !std::filesystem::exists(model) ||
      !std::filesystem::exists(audio)) {
    GTEST_SKIP() << "needs the program and the demo model";
  }
  // Error output is merged in, so messages must match as well as the transcript.
  const std::string args = " -m '" + model + "' --json '" + audio + "' 2>&1";
  const std::string want = run("ZELVOR_KERNELS=ref '" + cli + "' -t 1" + args);
  // Without this, runs that all fail in the same way would compare equal and pass.
  ASSERT_NE(want.find("(exit 0)"), std::string::npos) << want;
  for (const KernelBackend* b : test::runnable_backends()) {
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE(std::string(b->name) + " threads " + std::to_string(threads));
      EXPECT_EQ(run(std::string("ZELVOR_KERNELS=") + b->name + " '" + cli + "' -t " +
                    std::to_string(threads) + args),
                want);
    }
  }
}

}  // namespace
}  // namespace zelvor
