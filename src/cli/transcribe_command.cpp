#include "cli/commands.h"
#include "cli/console.h"

namespace zelvor {

int run_transcribe(const Options&) {
  report_failure("transcribing isn't in this build yet: the speech recognizer is still to come");
  return 1;
}

}  // namespace zelvor
