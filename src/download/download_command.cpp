/*
 * Carries a model download on the command line from its arguments to an exit status. The short
 * entry supplies the process's store and terminal setting; the overload parses the words and picks
 * the speaker path or the speech path by model name. Both paths skip the transfer when the file is
 * already in place, and otherwise share one helper that builds the request, makes the folder and
 * runs the download. Failures travel up as Result values and are printed in one place.
 */
#include "download/download_command.h"

#include <unistd.h>

#include <optional>

#include "download/download_with_progress.h"
#include "download/user_agent.h"
#include "model/settings.h"

namespace zelvor {
namespace {

constexpr const char* kNeedsName = "download needs a model name (see zelvor-cli models)";

struct Arguments {
  std::optional<std::string> name;
  std::optional<fs::path> to;
};

// On success the name is set, which later code relies on. When a name or --to is repeated, the
// last one wins, and --cpu is accepted without effect. The word after --to is taken as the folder
// whatever it looks like, so "--to --cpu x" means a folder called "--cpu".
Result<Arguments> parse(std::span<const std::string> args) {
  if (args.empty()) return Failure{kNeedsName};
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--to") {
      if (i + 1 >= args.size()) return Failure{"--to needs a folder"};
      a.to = fs::path(args[++i]);
    } else if (args[i] != "--cpu") {
      a.name = args[i];
    }
  }
  if (!a.name) return Failure{kNeedsName};
  return a;
}

Done make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Failure{"couldn't make " + folder.string() + ": " + ec.message()};
  return done();
}

// A word the shell passes on as it is, quoted when it would not.
std::string shell_word(const std::string& text) {
  // Empty text counts as not plain, since without quotes the shell would drop the argument
  // altogether.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_./,:+=@%-") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one ends the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that resumes this download: with --to, a plain `download NAME` would start over
// in the app's folder and adopt the model there.
std::string resume_command(const std::string& name, const Arguments& a) {
  std::string command = "zelvor-cli download ";
  if (a.to) command += "--to " + shell_word(a.to->string()) + " ";
  return command + name;
}

Result<fs::path> fetch(const std::string& name, const ModelFile& file, const fs::path& folder,
                       const fs::path& dest, const Arguments& a, std::ostream& err,
                       const DownloadCommandSettings& settings) {
  // The request comes before the folder, so a file without a digest is refused with nothing
  // created on disk.
  Result<DownloadRequest> request = make_download_request(name, file, folder, dest);
  if (!request) return Failure{request.error()};
  if (Done d = make_folder(folder); !d) return Failure{d.error()};
  return download_with_progress(request.value(), err, settings.terminal, settings.waiter,
                                resume_command(name, a));
}

Result<fs::path> download_speaker_model(const StoreContext& store, const Arguments& a,
                                        std::ostream& err,
                                        const DownloadCommandSettings& settings) {
  const SpeakerModelEntry& speaker = store.cat().speaker;
  // Without --to this dereferences store.data, so the caller checks it first.
  const fs::path folder = a.to ? *a.to : model_folder(*store.data);
  const fs::path file = folder / speaker.file.name;
  std::error_code ec;
  // Only the size is compared, no hash is read. If the size cannot be read, ec is set and the file
  // is downloaded.
  if (is_regular(file) && fs::file_size(file, ec) == speaker.file.size && !ec) return file;
  return fetch(speaker.id, speaker.file, folder, file, a, err, settings);
}

Result<fs::path> download_speech_model(const StoreContext& store, const Arguments& a,
                                       std::ostream& err,
                                       const DownloadCommandSettings& settings) {
  Result<const CatalogModel*> found = find_catalog_model(store.cat(), *a.name);
  if (!found) return Failure{found.error()};
  if (!store.data) return Failure{"no data folder for the app on this system"};
  const CatalogModel& model = *found.value();
  const fs::path folder = a.to ? *a.to : model_folder(*store.data);
  const ModelFile& file = cpu_edition(model).model;
  if (file_state(folder, file) != FileState::current) {
    Result<fs::path> got =
        fetch(model.id, file, folder, destination_path(folder, file), a, err, settings);
    if (!got) return got;
    // destination_path chose where the download landed, so this has to succeed before folder /
    // file.name is returned below.
    if (Done d = put_pending_in_place(folder, model.editions); !d) return Failure{d.error()};
  }
  // A model fetched with --to is not adopted by the app. Without it, adoption runs even when the
  // file was already current, so repeating the command can complete an adoption that failed.
  if (!a.to) {
    if (Done d = adopt_app_model(*store.data, model.id); !d) return Failure{d.error()};
  }
  return folder / file.name;
}

}  // namespace

int run_download_command(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  register_program_name("zelvor-cli");
  DownloadCommandSettings settings;
  // Descriptor 2 is standard error, so the progress line stays on when only standard output is
  // redirected.
  settings.terminal = ::isatty(2) == 1;
  return run_download_command(process_store(), args, out, err, settings);
}

int run_download_command(const StoreContext& store, std::span<const std::string> args,
                         std::ostream& out, std::ostream& err,
                         const DownloadCommandSettings& settings) {
  Result<fs::path> path = [&]() -> Result<fs::path> {
    Result<Arguments> a = parse(args);
    if (!a) return Failure{a.error()};
    if (a->name == store.cat().speaker.id) {
      if (!store.cat().override_error.empty()) return Failure{store.cat().override_error};
      if (!store.data) return Failure{"no data folder for the app on this system"};
      return download_speaker_model(store, a.value(), err, settings);
    }
    return download_speech_model(store, a.value(), err, settings);
  }();
  if (!path) {
    err << "zelvor-cli: " << path.error() << "\n";
    return 1;
  }
  // Nothing else is written to out, so a script can capture the path.
  out << path.value().string() << "\n";
  return 0;
}

}  // namespace zelvor
