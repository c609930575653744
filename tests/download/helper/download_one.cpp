// download_one URL PART DEST SHA256 SIZE: one download with the command line's reporting;
// prints the destination, or the message, and exits 0 or 1.
#include <cstdlib>
#include <iostream>

#include "download/download_with_progress.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: download_one URL PART DEST SHA256 SIZE\n";
    return 2;
  }
  zelvor::DownloadRequest r;
  r.name = "test-model";
  r.url = argv[1];
  r.part_path = argv[2];
  r.dest_path = argv[3];
  r.sha256 = argv[4];
  r.size = std::strtoull(argv[5], nullptr, 10);
  auto result = zelvor::download_with_progress(r, std::cerr, false);
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << result.value().string() << "\n";
  return 0;
}
