/*
 * Builds the user agent text from a replaceable program name and the machine type that uname
 * reports; a mutex guards the name, so threads may register and read it concurrently.
 */
#include "download/user_agent.h"

#include <sys/utsname.h>

#include <mutex>

namespace zelvor {
namespace {
std::mutex name_lock;
std::string program_name = "zelvor";
}  // namespace

void register_program_name(const std::string& name) {
  std::lock_guard<std::mutex> hold(name_lock);
  program_name = name;
}

std::string user_agent() {
  struct utsname u;
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  std::lock_guard<std::mutex> hold(name_lock);
  return program_name + "/0.9.8 (Linux; " + machine + ")";
}

}  // namespace zelvor
