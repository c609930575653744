/*
 * Collects the download command's output in memory and prints it in one checked write, so a failed
 * write turns the exit status into 1.
 */
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/console.h"
#include "download/download_command.h"

namespace zelvor {

int run_download(std::span<const std::string> args) {
  std::ostringstream path;
  const int status = run_download_command(args, path, std::cerr);
  return print_results(path.str(), status);
}

}  // namespace zelvor
