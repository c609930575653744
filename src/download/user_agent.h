#pragma once
#include <string>

namespace zelvor {

// The command line registers its name at start; without one the agent says "zelvor".
void register_program_name(const std::string& name);
// "{program}/0.9.8 (Linux; {machine})".
std::string user_agent();

}  // namespace zelvor
