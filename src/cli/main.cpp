#include <csignal>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/platform/thread_start.h"

int main(int argc, char** argv) {
  // Past a file size limit a write then fails with EFBIG and is reported like a full disk;
  // the signal's default would end the run without a word, leaving a cut transcript behind.
  std::signal(SIGXFSZ, SIG_IGN);
  zelvor::raise_default_thread_stack();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelvor::run_cli(args);
}
