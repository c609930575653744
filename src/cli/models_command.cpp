#include "cli/commands.h"
#include "cli/console.h"

namespace zelvor {

int run_models() {
  report_failure("models isn't in this build yet: the model catalog is still to come");
  return 1;
}

}  // namespace zelvor
