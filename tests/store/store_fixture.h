#pragma once
#include <filesystem>
#include <string>

#include "../support/temp_dir.h"
#include "model/store.h"
#include "util/sha256.h"

namespace zelvor::test {

// The built-in catalog with every file 5 bytes long and a digest of its own.
inline Catalog small_catalog() {
  Catalog c = builtin_catalog();
  auto fill = [](ModelFile& f) {
    f.size = 5;
    f.sha256 = sha256_hex(f.name);
  };
  for (CatalogModel& m : c.models)
    for (Edition& e : m.editions) {
      fill(e.model);
      if (e.encoder) fill(*e.encoder);
    }
  fill(c.speaker.file);
  return c;
}

// A data folder with its model folder, and a store over them.
struct StoreFixture {
  TempDir dir;
  Catalog catalog = small_catalog();
  PlatformInfo platform{"linux", {0, 0}, "linux 0.0 0.9.8 build 6.1 npu ?", std::nullopt};
  std::filesystem::path data = dir / "data";
  std::filesystem::path models = dir / "data" / "models";

  StoreFixture() { std::filesystem::create_directories(models); }
  StoreContext store() const { return {data, &catalog, &platform}; }
  void put(const std::string& name, std::string_view bytes = "12345") const {
    write_file(models / name, bytes);
  }
  void settings(std::string_view json) const { write_file(data / "settings.json", json); }
};

}  // namespace zelvor::test
