// zvmtool: inspect, check and make .zvm model files.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: zvmtool info FILE        show the header, params, tensors, vocabulary, metadata\n"
    "                                and the bound hyperparameters\n"
    "       zvmtool check FILE       open the model as the engine does; prints \"ok\" or why not\n"
    "       zvmtool make [--preset NAME] [--arch parakeet-tdt|sortformer] [--seed N]\n"
    "                    [--name TEXT] [--set KEY=VALUE]... OUT\n"
    "                                write a model with pseudo-random weights\n"
    "presets: tiny, parakeet-0.6b (recognizers); tiny-diarizer, sortformer (diarizers)\n";

// What a command printed and could not get out (a full disk, a closed standard output) is
// a failure: "ok" that never arrived is no check passed.
int finish(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "zvmtool: couldn't write standard output: %s\n",
               errno ? std::strerror(errno) : "not all of it was written");
  return 1;
}

int run(int argc, char** argv) {
  using namespace zelvor::zvmtool;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  Args args(argv + 2, argv + argc);
  std::string command = argv[1];
  // "zvmtool help" and "zvmtool info --help" ask for the usage too; a lone "--help" after a
  // command would otherwise be opened as a model file.
  const bool lone_help = args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  if (command == "help" || ((command == "info" || command == "check" || command == "make") && lone_help)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "info") return run_info(args);
  if (command == "check") return run_check(args);
  if (command == "make") return run_make(args);
  std::fprintf(stderr, "zvmtool: unknown command %s\n%s", command.c_str(), kUsage);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file size limit a write fails and make takes its partial file away; the signal's
  // default would end the tool without a word and leave the partial file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  return finish(run(argc, argv));
}
