// refusals.json in the data folder, and the edition choice it steers.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model/catalog.h"
#include "model/editions.h"
#include "model/store.h"
#include "fuzz_file.h"

using namespace zelvor;

namespace {

// A data folder of its own, removed when the fuzzer exits.
struct DataFolder {
  std::filesystem::path path;
  DataFolder() {
    char pattern[] = "/tmp/zelvor-fuzz-refusals-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~DataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const DataFolder scratch;
  const std::filesystem::path& folder = scratch.path;
  static const Catalog catalog = builtin_catalog();
  {
    std::ofstream out(folder / "refusals.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::vector<Refusal> refusals = read_refusals(folder);
  // A machine with an NPU the catalog knows, so that refusals can matter.
  PlatformInfo platform{"windows", {0, 0}, refusals.empty() ? "" : refusals.front().here,
                        "60,73,8,1,1"};
  for (const CatalogModel& model : catalog.models) {
    const Edition& chosen = choose_edition(model, refusals, platform);
    if (!edition_rank(chosen, platform)) fuzz::broken("an edition chosen without a rank");
  }
  return 0;
}
