#include "cli/commands.h"
#include "cli/console.h"

namespace zelvor {

int run_download(std::span<const std::string>) {
  report_failure("download isn't in this build yet: the downloader is still to come");
  return 1;
}

}  // namespace zelvor
