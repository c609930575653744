/*
 * Prints the model listing with sizes and states. It stops with status 1 when there is no data
 * folder or the catalog's file list could not be used. Otherwise it checks which files exist in
 * the model folder and marks the one that resolve_model picks.
 */
#include "model/models_command.h"

#include <fmt/format.h>

#include <cmath>

#include "model/settings.h"

namespace zelvor {
namespace {

void row(std::ostream& out, const std::string& name, const std::string& label,
         const std::string& about, uint64_t bytes, const char* state) {
  out << fmt::format("{:<24}{:<14}{:<24}{:>4} MB  {}\n", name, label, about, size_in_mb(bytes),
                     state);
}

}  // namespace

long long size_in_mb(uint64_t bytes) {
  // Megabytes are decimal and rounded to nearest: 647'552'644 bytes show as 648.
  return std::llround(static_cast<double>(bytes) / 1'000'000.0);
}

int run_models_command(std::ostream& out, std::ostream& err) {
  return run_models_command(process_store(), out, err);
}

int run_models_command(const StoreContext& store, std::ostream& out, std::ostream& err) {
  if (!store.data) {
    err << "zelvor-cli: no data folder for the app on this system\n";
    return 1;
  }
  const Catalog& cat = store.cat();
  if (!cat.override_error.empty()) {
    err << "zelvor-cli: " << cat.override_error << "\n";
    return 1;
  }
  const fs::path folder = model_folder(*store.data);
  Settings settings = read_settings(*store.data);
  // A failure here doesn't end the listing; it only means that no catalog model is marked as in
  // use.
  Result<ResolvedModel> in_use = resolve_model(store, std::nullopt);

  for (const CatalogModel& m : cat.models) {
    const ModelFile& file = cpu_edition(m).model;
    const char* state = "not downloaded";
    if (is_regular(folder / file.name))
      state = in_use && in_use->model == &m ? "in use" : "downloaded";
    row(out, m.id, m.label, m.about, file.size, state);
  }
  if (settings.model_file && is_regular(*settings.model_file))
    out << fmt::format("{:<24}{}  in use\n", "your own file", *settings.model_file);
  const ModelFile& speaker = cat.speaker.file;
  // Four characters are cut whatever they are, so the name must be at least that long.
  std::string name = speaker.name.substr(0, speaker.name.size() - 4);  // without ".zvm"
  row(out, name, "Speakers", "for --speakers", speaker.size,
      is_regular(folder / speaker.name) ? "downloaded" : "not downloaded");
  return 0;
}

}  // namespace zelvor
