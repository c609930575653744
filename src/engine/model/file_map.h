#pragma once
// Read-only mapping of a whole file; the mapping alone keeps the contents reachable.
#include <cstddef>
#include <cstdint>

namespace zelvor {

struct FileMap {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

// Maps the file at the UTF-8 path; on failure writes the reason (without the path) and returns -1.
int file_map_open(const char* path, FileMap& out, char* reason, size_t reason_size);
void file_map_close(FileMap& map);

}  // namespace zelvor
