/*
 * Works out from the files on disk which model files exist, how fresh they are, and which ones to
 * open. For a catalog file F the state is spread over F, F.next, F.part and the sidecars F.sha256
 * and F.next.sha256; file_state reads them afresh on each call, and put_pending_in_place moves a
 * waiting version over F. resolve_model sits on top: it takes the user's option or else the
 * settings, and uses edition_files to turn an edition into paths. Names and renames here depend on
 * each other, so a change to one suffix or to the order of steps affects the others.
 */
#include "model/store.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "model/plain_file.h"
#include "model/settings.h"

namespace zelvor {
namespace {

constexpr const char* kAppFolder = "app.zelvor.tessaly";
constexpr const char* kArchiveEnding = ".mlmodelc.aar";

// Looks at the entry itself, so a link that leads nowhere still exists. A status that can't be
// read counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// A sidecar reads the digest when its trimmed text is exactly that digest. An unknown
// digest is never read.
bool sidecar_reads(const fs::path& sidecar, const std::string& digest) {
  if (digest.empty()) return false;
  std::optional<std::string> read = read_plain_file(sidecar);
  if (!read) return false;
  const std::string& text = *read;
  const char* space = " \t\r\n\f\v";
  // Only the ends are trimmed: "abc\n" gives b = 0 and e = 2, so the three characters "abc" are
  // compared. The comparison is exact, letter case included.
  size_t b = text.find_first_not_of(space);
  if (b == std::string::npos) return false;
  size_t e = text.find_last_not_of(space);
  return text.compare(b, e - b + 1, digest) == 0;
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// An archive is present when its unpacked folder holds model.mil; the archive file alone doesn't
// count.
bool is_present(const fs::path& folder, const ModelFile& f) {
  if (is_archive(f)) return is_regular(present_path(folder, f) / "model.mil");
  return is_regular(folder / f.name);
}

// None on failure, which compares unequal to any size, so file_state can't take an unreadable file
// for a matching one.
std::optional<uint64_t> size_of(const fs::path& p) {
  std::error_code ec;
  uint64_t n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// A file the user names is followed through its links, unlike the store's own files.
bool names_a_file(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::directory && st.type() != fs::file_type::not_found &&
         st.type() != fs::file_type::none;
}

// For a link whose target is missing (or a loop of links): none for anything else.
std::optional<std::string> broken_link_message(const fs::path& p) {
  std::error_code ec;
  // An error while following the link, as a loop gives, is treated like a missing target. A path
  // that isn't a link leaves at once, so the caller can fall back to its own message.
  if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return std::nullopt;
  fs::file_status target_status = fs::status(p, ec);
  if (!ec && target_status.type() != fs::file_type::not_found) return std::nullopt;
  fs::path target = fs::read_symlink(p, ec);
  return p.string() + " is a link to " + (ec ? std::string("?") : target.string()) +
         ", which leads nowhere";
}

}  // namespace

std::optional<fs::path> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is passed over in favour of HOME, under the same test. With
  // neither usable there is no data folder, and resolve_model fails on that first.
  if (xdg && xdg[0] == '/') return fs::path(xdg) / kAppFolder;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / kAppFolder;
  return std::nullopt;
}

StoreContext process_store() { return StoreContext{data_folder(), nullptr, nullptr}; }

fs::path model_folder(const fs::path& data) { return data / "models"; }

// Excludes links, directories and missing entries; what remains passes, a pipe or device included.
// Links are judged as links, not by their target.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
    return false;
  return st.type() != fs::file_type::directory && st.type() != fs::file_type::symlink;
}

bool is_archive(const ModelFile& f) {
  const std::string end = kArchiveEnding;
  // The name must be longer than the ending, so the subtraction can't wrap and a bare ending isn't
  // an archive.
  return f.name.size() > end.size() && f.name.compare(f.name.size() - end.size(), end.size(), end) == 0;
}

fs::path present_path(const fs::path& folder, const ModelFile& f) {
  // Drops the four characters of ".aar": "x.mlmodelc.aar" is opened as the folder "x.mlmodelc".
  if (is_archive(f)) return folder / f.name.substr(0, f.name.size() - 4);
  return folder / f.name;
}

fs::path partial_path(const fs::path& folder, const ModelFile& f) {
  return folder / (f.name + ".part");
}

fs::path destination_path(const fs::path& folder, const ModelFile& f) {
  fs::path file = folder / f.name;
  // A model in use isn't overwritten by a download; the new version waits beside it. An archive
  // needs no such name, because what is opened is the unpacked folder and not F.
  if (!is_archive(f) && is_regular(file)) return with_suffix(file, ".next");
  return file;
}

// Trusts the digest recorded in the sidecar and doesn't hash the file, so a sidecar must be
// written only for contents that have been checked.
bool next_is_ready(const fs::path& folder, const ModelFile& f) {
  fs::path candidate = is_archive(f) ? folder / f.name : folder / (f.name + ".next");
  return is_regular(candidate) && sidecar_reads(with_suffix(candidate, ".sha256"), f.sha256);
}

FileState file_state(const fs::path& folder, const ModelFile& f) {
  fs::path file = folder / f.name;
  if (is_present(folder, f)) {
    // Covers a stop between the two renames of put_pending_in_place: F.next is gone, so F already
    // is the new version, while its digest still sits in F.next.sha256. This must come before the
    // F.sha256 test, which may still describe the old version.
    if (!is_archive(f) && !path_exists(with_suffix(file, ".next")) &&
        sidecar_reads(with_suffix(file, ".next.sha256"), f.sha256))
      return FileState::current;
    fs::path sidecar = with_suffix(file, ".sha256");
    if (sidecar_reads(sidecar, f.sha256)) return FileState::current;
    // With no sidecar at all, a matching size is enough. A sidecar with another digest rules this
    // out, so the file is then only `present`.
    if (!is_archive(f) && !path_exists(sidecar) && size_of(file) == f.size) return FileState::current;
    return FileState::present;
  }
  if (next_is_ready(folder, f) || path_exists(partial_path(folder, f))) return FileState::pending;
  return FileState::absent;
}

Done put_pending_in_place(const fs::path& folder, const std::vector<Edition>& editions) {
  std::vector<const ModelFile*> files;
  std::set<std::string> seen;
  for (const Edition& e : editions) {
    // Editions may share a file, so names are taken once. The pointers lead into `editions` and
    // hold for this call only.
    if (seen.insert(e.model.name).second) files.push_back(&e.model);
    if (e.encoder && seen.insert(e.encoder->name).second) files.push_back(&*e.encoder);
  }
  for (const ModelFile* f : files) {
    if (is_archive(*f) || !next_is_ready(folder, *f)) continue;
    fs::path file = folder / f->name;
    std::error_code ec;
    // The rename replaces the old F in one step. A failure stops the loop and leaves earlier files
    // in place; a later call skips those, as their F.next is gone.
    fs::rename(with_suffix(file, ".next"), file, ec);
    if (ec) return Failure{"couldn't put " + file.string() + " in place: " + ec.message()};
    // The sidecar goes last: until it moves, F.next.sha256 beside no F.next still says current.
    fs::rename(with_suffix(file, ".next.sha256"), with_suffix(file, ".sha256"), ec);
  }
  return done();
}

// Present, current or not: a file converted here, or an older version, is the model to use
// (the app's settings route and `models` take it so), and opening it checks it whole.
bool is_downloaded(const fs::path& folder, const CatalogModel& model) {
  FileState state = file_state(folder, cpu_edition(model).model);
  return state == FileState::current || state == FileState::present;
}

std::vector<Refusal> read_refusals(const fs::path& data) {
  std::optional<std::string> text = read_plain_file(data / "refusals.json");
  if (!text) return {};
  // The last argument turns exceptions off; bad syntax comes back as a discarded value instead.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<Refusal> out;
  for (const nlohmann::json& r : doc) {
    // One bad entry empties the whole list, even after good ones. The checks come before the
    // conversions below, which would throw on a value that isn't a string.
    if (!r.is_object()) return {};
    for (const char* key : {"model", "edition", "encoder", "here", "why"})
      if (!r.contains(key) || !r[key].is_string()) return {};
    out.push_back({r["model"], r["edition"], r["encoder"], r["here"], r["why"]});
  }
  return out;
}

std::optional<EditionFiles> edition_files(const fs::path& folder, const CatalogModel& model,
                                          const Edition& edition) {
  auto usable = [&](const ModelFile& f) {
    FileState s = file_state(folder, f);
    return s == FileState::current || s == FileState::present;
  };
  EditionFiles files;
  // The encoder is required first: without it an edition that has one yields nothing, even when
  // its model file is there.
  if (edition.encoder) {
    if (!usable(*edition.encoder)) return std::nullopt;
    files.encoder = present_path(folder, *edition.encoder);
  }
  if (usable(edition.model)) {
    files.model = folder / edition.model.name;
    return files;
  }
  if (edition.encoder) {
    // The full file carries everything the slim file does.
    const ModelFile& full = cpu_edition(model).model;
    if (usable(full)) {
      files.model = folder / full.name;
      return files;
    }
  }
  return std::nullopt;
}

std::string no_model_yet_message() {
  return "no model yet: choose one in the app, or zelvor-cli download parakeet-tdt-0.6b-v2";
}

// A given option is settled without looking at the settings or the refusals, and a catalog model
// named that way gets its CPU edition. Without an option, the settings' own file comes first, then
// their catalog model.
Result<ResolvedModel> resolve_model(const StoreContext& store,
                                    const std::optional<std::string>& model_option) {
  if (!store.data) return Failure{"no data folder for the app on this system"};
  const fs::path folder = model_folder(*store.data);
  if (model_option) {
    // An existing file wins over a catalog id of the same spelling. A directory doesn't, so it
    // goes on to the catalog.
    if (names_a_file(*model_option))
      return ResolvedModel{*model_option, std::nullopt, nullptr, ""};
    Result<const CatalogModel*> found = find_catalog_model(store.cat(), *model_option);
    if (!found) {
      if (std::optional<std::string> broken = broken_link_message(*model_option))
        return Failure{*broken};
      return Failure{found.error()};
    }
    const CatalogModel& m = *found.value();
    if (!is_downloaded(folder, m))
      return Failure{m.id + " isn't downloaded: zelvor-cli download " + m.id};
    return ResolvedModel{folder / (m.id + ".zvm"), std::nullopt, &m, cpu_edition(m).name};
  }

  Settings settings = read_settings(*store.data);
  // A file that has since gone missing is no error; the catalog model in the settings is tried
  // next.
  if (settings.model_file && is_regular(*settings.model_file))
    return ResolvedModel{*settings.model_file, std::nullopt, nullptr, ""};
  if (!settings.model) return Failure{no_model_yet_message()};
  if (!store.cat().override_error.empty()) return Failure{store.cat().override_error};
  const CatalogModel* model = nullptr;
  for (const CatalogModel& m : store.cat().models)
    if (m.id == *settings.model) model = &m;
  if (!model) return Failure{no_model_yet_message()};

  const Edition& cpu = cpu_edition(*model);
  const Edition& chosen = choose_edition(*model, read_refusals(*store.data), store.here());
  // Every encoder runs on the CPU here, so the full file wins whenever it is present.
  if (auto files = edition_files(folder, *model, cpu))
    return ResolvedModel{files->model, std::nullopt, model, cpu.name};
  // Editions are compared by address, which skips a second search when the choice is the CPU
  // edition just tried.
  if (&chosen != &cpu) {
    if (auto files = edition_files(folder, *model, chosen))
      return ResolvedModel{files->model, files->encoder, model, chosen.name};
  }
  return Failure{no_model_yet_message()};
}

}  // namespace zelvor
