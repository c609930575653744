#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "model/editions.h"
#include "model/platform_info.h"
#include "model/result.h"

namespace zelvor {

namespace fs = std::filesystem;

// What the store works in. `data` is the data folder or none; a null catalog or platform
// means this process's own.
struct StoreContext {
  std::optional<fs::path> data;
  const Catalog* catalog = nullptr;
  const PlatformInfo* platform = nullptr;
  const Catalog& cat() const { return catalog ? *catalog : zelvor::catalog(); }
  const PlatformInfo& here() const { return platform ? *platform : platform_info(); }
};

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with the application's folder.
std::optional<fs::path> data_folder();
StoreContext process_store();
fs::path model_folder(const fs::path& data);

enum class FileState { current = 0, present = 1, pending = 2, absent = 3 };

FileState file_state(const fs::path& folder, const ModelFile& file);
bool next_is_ready(const fs::path& folder, const ModelFile& file);
// Renames every verified waiting version among the editions' files over its file.
Done put_pending_in_place(const fs::path& folder, const std::vector<Edition>& editions);
// The CPU edition's model file is there, current or not.
bool is_downloaded(const fs::path& folder, const CatalogModel& model);
// Empty when "refusals.json" is missing or not a valid list.
std::vector<Refusal> read_refusals(const fs::path& data);

// Where a download of `file` goes: F.part, and F, or F.next when F is already there.
fs::path partial_path(const fs::path& folder, const ModelFile& file);
fs::path destination_path(const fs::path& folder, const ModelFile& file);
bool is_archive(const ModelFile& file);
// The path a present file is opened by (an archive's unpacked folder).
fs::path present_path(const fs::path& folder, const ModelFile& file);
bool is_regular(const fs::path& path);

struct EditionFiles {
  fs::path model;
  std::optional<fs::path> encoder;
};
std::optional<EditionFiles> edition_files(const fs::path& folder, const CatalogModel& model,
                                          const Edition& edition);

struct ResolvedModel {
  fs::path path;
  std::optional<fs::path> encoder;
  const CatalogModel* model = nullptr;  // none for a file of the user's own
  std::string edition;                  // the edition whose files these are
};

std::string no_model_yet_message();

// The model to transcribe with, from `-m` or the application's settings.
Result<ResolvedModel> resolve_model(const StoreContext& store,
                                    const std::optional<std::string>& model_option);

}  // namespace zelvor
