#include <iostream>

#include "cli/commands.h"
#include "download/download_command.h"

namespace zelvor {

int run_download(std::span<const std::string> args) {
  return run_download_command(args, std::cout, std::cerr);
}

}  // namespace zelvor
