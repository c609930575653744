/*
 * Builds a checked request for a catalog file and runs it on a worker thread while the calling
 * thread waits. The worker drives the reporter and updates a shared status, and its result comes
 * back through a promise. Once it has ended, the status's last error and the reporter's failure
 * count become the message.
 */
#include "download/download_with_progress.h"

#include <fmt/format.h>

#include <future>
#include <thread>

#include "download/model_url.h"
#include "model/store.h"

namespace zelvor {

Result<DownloadRequest> make_download_request(const std::string& model_name, const ModelFile& file,
                                              const std::filesystem::path& folder,
                                              const std::filesystem::path& dest) {
  // A SHA-256 digest is 64 hex digits; only the length is tested here, which also refuses an empty
  // one.
  if (file.sha256.size() != 64)
    return Failure{"the catalog has no SHA-256 for " + file.name +
                   ", so a download could not be checked: set ZELVOR_CATALOG to a file list "
                   "that gives it"};
  DownloadRequest r;
  r.name = model_name;
  r.url = model_url(file);
  r.part_path = partial_path(folder, file);
  r.dest_path = dest;
  r.sha256 = file.sha256;
  r.size = file.size;
  return r;
}

Result<std::filesystem::path> download_with_progress(const DownloadRequest& request,
                                                     std::ostream& err, bool terminal,
                                                     const Waiter& waiter,
                                                     const std::string& again) {
  DownloadStatus status(request);
  CliReporter reporter(err, terminal);
  std::promise<std::optional<std::filesystem::path>> channel;
  std::future<std::optional<std::filesystem::path>> result = channel.get_future();
  std::thread worker([&] {
    channel.set_value(run_download(
        request, status,
        [&](const StatusSnapshot& s, DownloadFlags& flags) { reporter(s, flags); }, waiter));
  });
  std::optional<std::filesystem::path> path = result.get();
  // Joined before the reporter is read below, because its failure count is a plain int written on
  // the worker's thread.
  worker.join();
  if (terminal) err << "\r" << std::string(79, ' ') << "\r" << std::flush;
  if (path) return *path;
  StatusSnapshot s = status.snapshot();
  // A pause keeps the error of the last failed attempt, so it still shows here; without an error
  // the text starts empty.
  std::string text = s.error ? render_download_error(*s.error) : std::string();
  if (reporter.failures_in_a_row() >= CliReporter::kTriesInARow)
    text = fmt::format("{}\n{} tries in a row failed; `{}` again goes on from where this stopped",
                       text, CliReporter::kTriesInARow,
                       again.empty() ? "zelvor-cli download " + request.name : again);
  return Failure{text};
}

}  // namespace zelvor
