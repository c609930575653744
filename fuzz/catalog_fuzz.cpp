// A ZELVOR_CATALOG file list applied to the built-in catalog.

#include "model/catalog.h"
#include "fuzz_file.h"

using namespace zelvor;

namespace {

// An empty string passes, so an entry may go without a digest; otherwise exactly 64 characters
// from 0-9 and a-f are needed, and one upper-case "A" fails it.
bool digest(const std::string& s) {
  if (s.empty()) return true;
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  Catalog c = catalog_with_files_from(file.path().c_str());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; an
  // empty error skips it.
  if (!c.override_error.empty() && c.override_error.rfind("ZELVOR_CATALOG ", 0) != 0)
    fuzz::broken("a catalog error that does not name the variable");
  for (const CatalogModel& m : c.models)
    for (const Edition& e : m.editions) {
      if (!digest(e.model.sha256) || (e.encoder && !digest(e.encoder->sha256)))
        fuzz::broken("a digest that is not 64 lower-case hexadecimal digits");
    }
  if (!digest(c.speaker.file.sha256)) fuzz::broken("a speaker digest that is not one");
  return 0;
}
