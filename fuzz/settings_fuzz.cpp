// The desktop application's settings.json: reading, and writing back what was read.

#include <cmath>
#include <string>

#include "model/settings.h"
#include "fuzz_file.h"

using namespace zelvor;

namespace {

bool finite(const Settings& s) {
  const Prefs& p = s.prefs;
  for (double d : {p.fps, p.speed, p.volume, p.side})
    if (!std::isfinite(d)) return false;
  return !s.window || (std::isfinite((*s.window)[0]) && std::isfinite((*s.window)[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings s = parse_settings(std::string(reinterpret_cast<const char*>(data), size));
  std::string written = settings_json(s);
  // Non-finite numbers are written as null, which reads back as a fault; all else survives.
  if (finite(s) && !(parse_settings(written) == s)) fuzz::broken("settings that do not read back");
  return 0;
}
