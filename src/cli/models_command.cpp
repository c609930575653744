#include <iostream>

#include "cli/commands.h"
#include "model/models_command.h"

namespace zelvor {

int run_models() { return run_models_command(std::cout, std::cerr); }

}  // namespace zelvor
