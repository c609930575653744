/*
 * Opens the one named model with model_open and closes it again at once: "ok" on stdout, or the
 * reason on stderr and exit code 1.
 */
#include <cstdio>

#include "commands.h"
#include "zelvor/model.h"

namespace zelvor::zvmtool {

int run_check(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: zvmtool check FILE\n", stderr);
    return 1;
  }
  char msg[512];
  Model* model = model_open(args[0].c_str(), msg, sizeof msg);
  if (!model) {
    std::fprintf(stderr, "%s\n", msg);
    return 1;
  }
  model_close(model);
  std::puts("ok");
  return 0;
}

}  // namespace zelvor::zvmtool
