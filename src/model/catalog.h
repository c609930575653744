#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"

namespace zelvor {

struct ModelFile {
  std::string name;
  std::string sha256;  // 64 lower-case hex digits; empty when not known, then never fetched
  uint64_t size = 0;
};

enum class EditionKind { cpu, coreml, qnn };

struct OsVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const OsVersion&, const OsVersion&) = default;
};

struct Edition {
  std::string name;
  EditionKind kind = EditionKind::cpu;
  OsVersion min_macos;                 // Core ML only
  OsVersion min_ios;                   // Core ML only
  std::string npu_signature;           // QNN only
  std::vector<std::string> platforms;  // QNN only
  ModelFile model;
  std::optional<ModelFile> encoder;
};

struct CatalogModel {
  std::string id;
  std::string key;
  std::string label;
  std::string about;
  std::vector<std::string> languages;
  std::string link;
  std::vector<Edition> editions;
};

struct SpeakerModelEntry {
  std::string id;
  std::string licence;
  ModelFile file;
};

struct Catalog {
  std::vector<CatalogModel> models;
  SpeakerModelEntry speaker;
  // Why ZELVOR_CATALOG could not be used; the commands that need the catalog report it.
  std::string override_error;
};

// The built-in catalog, before any file list from ZELVOR_CATALOG is applied.
Catalog builtin_catalog();

// Replaces the sizes and digests of the catalog's files by those of a JSON document
// {"files": [{"name": ..., "size": ..., "sha256": ...}, ...]}. `source` names it in messages.
Done apply_catalog_files(Catalog& catalog, const std::string& json, const std::string& source);

// The built-in catalog with the file list at `path` applied (none when null or empty); a
// list that cannot be read or used leaves the built-in files and says why.
Catalog catalog_with_files_from(const char* path);

// The catalog of this process: the built-in one with ZELVOR_CATALOG applied, made on first use.
const Catalog& catalog();

// By id, by the id's last hyphen-separated part, or by key in any ASCII case.
Result<const CatalogModel*> find_catalog_model(const Catalog& catalog, const std::string& name);

// The first edition without an encoder file.
const Edition& cpu_edition(const CatalogModel& model);

std::string no_model_message(const std::string& name);

}  // namespace zelvor
