#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "model/settings.h"
#include "store_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;

// Runs `read` while a feeder writes `planted` once into the pipe at `fifo` as soon as some
// reader holds it open. A reader that waits on the pipe is freed by that and reads the
// planted text, so one that should have refused the pipe shows it in its result.
bool read_beside_a_feeder(const fs::path& fifo, const std::string& planted,
                          const std::function<bool()>& read) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  std::atomic<bool> finished{false};
  std::thread feeder([&] {
    while (!finished) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ssize_t n = ::write(fd, planted.data(), planted.size());
        ::close(fd);
        if (n > 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  bool result = read();
  finished = true;
  feeder.join();
  ::sigaction(SIGPIPE, &before, nullptr);
  return result;
}

// settings.json, refusals.json and a digest sidecar that are named pipes or links count as
// absent: nothing waits on a pipe, and nothing a link points to is read.
TEST(DataFiles, PipesAndLinksCountAsAbsent) {
  test::StoreFixture s;
  const ModelFile& file = cpu_edition(s.catalog.models[0]).model;
  const std::string refusal = R"([{"model": "m", "edition": "e", "encoder": "d", "here": "h",
                                   "why": "w"}])";
  struct Case {
    const char* name;
    fs::path path;
    std::string planted;         // what a reader of the pipe or the link's target gets
    std::function<bool()> absent;  // whether the reader took it for absent
  };
  const Case cases[] = {
      {"settings.json", s.data / "settings.json", R"({"model": "parakeet-tdt-0.6b-v3"})",
       [&] { return read_settings(s.data) == Settings{}; }},
      {"refusals.json", s.data / "refusals.json", refusal,
       [&] { return read_refusals(s.data).empty(); }},
      // The file has another size than the catalog's: only the sidecar could make it current.
      {"a sidecar", s.models / (file.name + ".sha256"), file.sha256 + "\n",
       [&] { return file_state(s.models, file) == FileState::present; }},
  };
  s.put(file.name, "1234");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(c.path.c_str(), 0644), 0);
    EXPECT_TRUE(read_beside_a_feeder(c.path, c.planted, c.absent)) << "a named pipe";
    fs::remove(c.path);

    test::write_file(s.dir / "target", c.planted);
    fs::create_symlink(s.dir / "target", c.path);
    EXPECT_TRUE(c.absent()) << "a link";
    fs::remove(c.path);
  }
}

}  // namespace
}  // namespace zelvor
