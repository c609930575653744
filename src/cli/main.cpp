/*
 * Passes the arguments after the program name to run_cli and exits with its status.
 */
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zelvor::run_cli(args);
}
