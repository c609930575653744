/*
 * Records each variable's earlier value before changing it, for the destructor to put back.
 */
#include "env_override.h"

#include <cstdlib>

namespace zelvor::test {

void EnvOverride::set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

EnvOverride::~EnvOverride() {
  // Newest first, so a name set twice ends with the value it had before the first set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

}  // namespace zelvor::test
