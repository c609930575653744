/*
 * Collects the model listing in memory and prints it in one checked write, whose failure makes the
 * exit status 1.
 */
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/console.h"
#include "model/models_command.h"

namespace zelvor {

int run_models() {
  std::ostringstream listing;
  const int status = run_models_command(listing, std::cerr);
  return print_results(listing.str(), status);
}

}  // namespace zelvor
