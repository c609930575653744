#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zelvor::test {

// Sets (or, with nullopt, unsets) environment variables for a scope and restores them after.
class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const std::string& name, std::optional<std::string> value) { set(name, value); }
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelvor::test
