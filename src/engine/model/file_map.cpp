#include "engine/model/file_map.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/model/message.h"
#include "util/utf8.h"

namespace zelvor {

namespace {

// Paths longer than this many UTF-16 units (terminator included) are refused on every platform,
// so a model path that works here works everywhere.
constexpr size_t kMaxPathUnits = 32768;

size_t utf16_units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) units += utf8_next(s, i) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

int file_map_open(const char* path, FileMap& out, char* reason, size_t rs) {
  std::string_view p(path);
  if (!utf8_valid(p)) return fail(reason, rs, "not a UTF-8 path");
  if (utf16_units(p) + 1 > kMaxPathUnits) return fail(reason, rs, "%s", std::strerror(ENAMETOOLONG));
  if (p.empty()) return fail(reason, rs, "%s", std::strerror(ENOENT));
  // Non-blocking so a named pipe cannot hang the open; regular files ignore the flag.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(reason, rs, "No such file or directory");
    return fail(reason, rs, "cannot open it");
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(reason, rs, "cannot open it");
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return fail(reason, rs, "empty file or cannot tell its size");
  }
  void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  int err = errno;
  ::close(fd);
  if (view == MAP_FAILED) return fail(reason, rs, "cannot map it (error %lu)", (unsigned long)err);
  out.bytes = static_cast<const uint8_t*>(view);
  out.size = uint64_t(st.st_size);
  return 0;
}

void file_map_close(FileMap& map) {
  if (map.bytes) ::munmap(const_cast<uint8_t*>(map.bytes), size_t(map.size));
  map = {};
}

}  // namespace zelvor
