#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

// Every thread's stack defaults to `ulimit -s`, and glibc takes the program's thread-local
// storage (the kernels' scratch, about half a megabyte) out of each: the download's thread and
// the name resolver libcurl starts would have none left under a limit of a few hundred KB.
void give_threads_room() {
  constexpr size_t kStackBytes = size_t(8) << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && size < kStackBytes &&
      pthread_attr_setstacksize(&attr, kStackBytes) == 0)
    pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write then fails with EFBIG and is reported like a full disk;
  // the signal's default would end the run without a word, leaving a cut transcript behind.
  std::signal(SIGXFSZ, SIG_IGN);
  give_threads_room();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelvor::run_cli(args);
}
