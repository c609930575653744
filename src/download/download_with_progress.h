#pragma once
#include <filesystem>
#include <ostream>

#include "download/download_types.h"
#include "download/worker.h"
#include "model/catalog.h"
#include "model/result.h"

namespace zelvor {

// The request for one catalog file into `folder`, to `dest`. Refused when the catalog does
// not know the file's digest, since the download could not be verified.
Result<DownloadRequest> make_download_request(const std::string& model_name, const ModelFile& file,
                                              const std::filesystem::path& folder,
                                              const std::filesystem::path& dest);

// Runs one download on a worker thread with the command line's reporter on `err` (the
// progress line only when `terminal`). The destination path, or the finished message; after
// repeated failures it says to run `again` (by default "zelvor-cli download NAME").
Result<std::filesystem::path> download_with_progress(const DownloadRequest& request,
                                                     std::ostream& err, bool terminal,
                                                     const Waiter& waiter = wait_polling,
                                                     const std::string& again = {});

}  // namespace zelvor
