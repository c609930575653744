/*
 * Builds the model catalog from the built-in list, optionally replaces file sizes and digests from
 * a JSON list, and looks models up in it. A list that fails does not stop the program: its message
 * is kept in override_error, and find_catalog_model returns it in place of a model. The
 * process-wide catalog is made once and handed out by reference.
 */
#include "model/catalog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "util/lower_case.h"

namespace zelvor {
namespace {

bool is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every ModelFile of the catalog with the given name (the slim file is shared by editions).
std::vector<ModelFile*> files_named(Catalog& catalog, const std::string& name) {
  // The pointers lead into the catalog's own vectors, so they hold only while the catalog is
  // neither moved nor resized.
  std::vector<ModelFile*> out;
  for (CatalogModel& m : catalog.models)
    for (Edition& e : m.editions) {
      if (e.model.name == name) out.push_back(&e.model);
      if (e.encoder && e.encoder->name == name) out.push_back(&*e.encoder);
    }
  if (catalog.speaker.file.name == name) out.push_back(&catalog.speaker.file);
  return out;
}

}  // namespace

Catalog catalog_with_files_from(const char* path) {
  Catalog c = builtin_catalog();
  if (!path || !*path) return c;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A folder opens like a file and reads as nothing; it is no list to parse.
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    c.override_error = std::string("ZELVOR_CATALOG names ") + path + ", which can't be read";
    return c;
  }
  if (Done d = apply_catalog_files(c, text.str(), path); !d) c.override_error = d.error();
  return c;
}

Done apply_catalog_files(Catalog& catalog, const std::string& json, const std::string& source) {
  auto fail = [&](const std::string& why) {
    return Failure{"ZELVOR_CATALOG " + source + ": " + why};
  };
  // With exceptions turned off by the last argument, a syntax error gives a discarded value
  // instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array())
    return fail("expected an object with a \"files\" array");
  // Changes go to a copy that replaces the catalog only after every entry has passed, so a bad
  // third entry also undoes the first two.
  Catalog updated = catalog;
  for (const nlohmann::json& f : doc["files"]) {
    // The unsigned test turns away negative and fractional sizes, so the later get<uint64_t>
    // cannot wrap or round.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("size") ||
        !f["size"].is_number_unsigned() || !f.contains("sha256") || !f["sha256"].is_string())
      return fail("each file needs \"name\" (text), \"size\" (bytes) and \"sha256\" (text)");
    std::string name = f["name"].get<std::string>();
    std::string digest = f["sha256"].get<std::string>();
    if (!is_digest(digest))
      return fail("the sha256 of " + name + " is not 64 lower-case hexadecimal digits");
    std::vector<ModelFile*> targets = files_named(updated, name);
    if (targets.empty()) return fail(name + " is no file of the catalog");
    for (ModelFile* t : targets) {
      t->size = f["size"].get<uint64_t>();
      t->sha256 = digest;
    }
  }
  catalog = std::move(updated);
  return done();
}

const Catalog& catalog() {
  // The environment is read on the first call only; later changes to the variable have no effect.
  // Initialisation of a local static is thread-safe.
  static const Catalog c = catalog_with_files_from(std::getenv("ZELVOR_CATALOG"));
  return c;
}

std::string no_model_message(const std::string& name) {
  return "no model " + name + " (zelvor-cli models shows the list)";
}

Result<const CatalogModel*> find_catalog_model(const Catalog& catalog, const std::string& name) {
  if (!catalog.override_error.empty()) return Failure{catalog.override_error};
  for (const CatalogModel& m : catalog.models) {
    // An id ending in "-v2" also answers to "v2"; an id without a hyphen is its own tail. Id and
    // tail must match in case, and the first model that matches wins.
    size_t dash = m.id.rfind('-');
    std::string tail = dash == std::string::npos ? m.id : m.id.substr(dash + 1);
    // The pointer leads into the catalog passed in, which must outlive its use.
    if (name == m.id || name == tail || ascii_lower(name) == ascii_lower(m.key)) return &m;
  }
  return Failure{no_model_message(name)};
}

const Edition& cpu_edition(const CatalogModel& model) {
  for (const Edition& e : model.editions)
    if (!e.encoder) return e;
  // A missing CPU edition is an error in the catalog's data rather than the user's input, hence an
  // exception and not a Failure.
  throw std::logic_error("a catalog model without a CPU edition");
}

}  // namespace zelvor
