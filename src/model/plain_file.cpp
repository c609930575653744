/*
 * Reads and replaces small files whole. replace_file writes a temporary file beside the target,
 * flushes it and renames it into place, removing it if a step up to the rename fails. Staying in
 * the same folder keeps the rename within one file system, where it is atomic.
 */
#include "model/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zelvor {
namespace {

// A name beside `path` that no other writer, in this process or another, is using.
int create_beside(const std::filesystem::path& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    name = path.string() + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter++) + ".tmp";
    // O_EXCL makes the call fail if the name exists, even as a link. The loop then moves on to the
    // next counter value; other errors go back to the caller.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, yet callers read it after a false result.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> read_plain_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The check is made on the open descriptor, so the file checked is the file read, even if the
  // path changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

int replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp;
  int fd = create_beside(path, temp);
  if (fd < 0) return errno;
  int error = 0;
  // The new file keeps the access rights the old one was given.
  struct stat old;
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd, old.st_mode & 07777) != 0)
    error = errno;
  // The flush must come before the rename, or a crash could leave the new name on a file whose
  // content never reached the disk.
  if (error == 0 && (!write_all(fd, bytes) || ::fsync(fd) != 0)) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself lasts only once the folder is on disk too.
  int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a failure to flush the folder is not reported.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

}  // namespace zelvor
