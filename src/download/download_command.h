#pragma once
#include <ostream>
#include <span>
#include <string>

#include "download/worker.h"
#include "model/store.h"

namespace zelvor {

struct DownloadCommandSettings {
  bool terminal = false;        // standard error is a terminal: draw the progress line
  Waiter waiter = wait_polling;
};

// `zelvor-cli download [--cpu] [--to DIR] MODEL` with the arguments after "download": the
// model file's path on `out`, progress and failures ("zelvor-cli: {}") on `err`. Returns
// the exit status. This entry also registers "zelvor-cli" as the User-Agent's program name.
int run_download_command(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int run_download_command(const StoreContext& store, std::span<const std::string> args,
                         std::ostream& out, std::ostream& err,
                         const DownloadCommandSettings& settings);

}  // namespace zelvor
