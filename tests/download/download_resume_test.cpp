#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "download/worker.h"
#include "../support/program_run.h"
#include "download_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;

// The partial file's length once it has reached `bytes`, or after 20 s.
uint64_t wait_for_partial(const fs::path& part, uint64_t bytes) {
  uint64_t have = 0;
  for (int i = 0; i < 400 && have < bytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    uint64_t size = fs::file_size(part, ec);
    have = ec ? 0 : size;
  }
  return have;
}

// A download killed midway leaves its partial file, and the next one goes on from there.
TEST(DownloadResume, AfterTheProcessWasKilled) {
  test::DownloadFixture f;
  f.server.scenario({{"steps", nlohmann::json::array({{{"kind", "slow"}, {"chunk", 4096}}})},
                     {"then", {{"kind", "serve"}}}});
  DownloadRequest r = f.request();
  test::Child first({DOWNLOAD_ONE, r.url, r.part_path.string(), r.dest_path.string(), r.sha256,
                     std::to_string(r.size)});
  // Wait (bounded) until some of the file is there, then kill the download.
  uint64_t have = wait_for_partial(r.part_path, 20'000);
  ASSERT_EQ(first.wait(0.01), -1) << "ended by itself, have " << have;
  first.kill_now();
  ASSERT_GE(have, 20'000u) << "the slow download did not start";
  uint64_t kept = fs::file_size(r.part_path);
  ASSERT_LT(kept, r.size);
  EXPECT_FALSE(fs::exists(r.dest_path));

  test::Child second({DOWNLOAD_ONE, r.url, r.part_path.string(), r.dest_path.string(), r.sha256,
                      std::to_string(r.size)});
  EXPECT_EQ(second.wait(60), 0);
  EXPECT_EQ(test::read_file(r.dest_path) == f.bytes, true);
  EXPECT_EQ(test::read_file(r.dest_path.string() + ".sha256"), r.sha256 + "\n");
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["range"], "bytes=" + std::to_string(kept) + "-");
}

// A second download of the same file while the first runs stops at once and touches
// nothing; the first places the whole, verified file.
TEST(DownloadResume, TwoDownloadsOfOneFileAtOnce) {
  test::DownloadFixture f;
  f.server.scenario({{"steps", nlohmann::json::array({{{"kind", "slow"}, {"chunk", 4096}}})},
                     {"then", {{"kind", "serve"}}}});
  DownloadRequest r = f.request();
  std::vector<std::string> args = {r.url, r.part_path.string(), r.dest_path.string(), r.sha256,
                                   std::to_string(r.size)};
  std::vector<std::string> argv = {DOWNLOAD_ONE};
  argv.insert(argv.end(), args.begin(), args.end());
  test::Child first(argv);
  uint64_t have = wait_for_partial(r.part_path, 20'000);
  ASSERT_GE(have, 20'000u) << "the slow download did not start";
  ASSERT_EQ(first.wait(0.01), -1) << "ended before the second began";

  test::ProgramRun second = test::run_program(DOWNLOAD_ONE, args);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another download of this file is under way"), std::string::npos)
      << second.err;
  EXPECT_EQ(f.server.requests().size(), 1u);

  EXPECT_EQ(first.wait(60), 0);
  EXPECT_EQ(test::read_file(r.dest_path) == f.bytes, true);
  EXPECT_EQ(test::read_file(r.dest_path.string() + ".sha256"), r.sha256 + "\n");
  EXPECT_FALSE(fs::exists(r.part_path));
}

}  // namespace
}  // namespace zelvor
