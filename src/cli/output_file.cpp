#include "cli/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "model/plain_file.h"

namespace zelvor {

namespace fs = std::filesystem;

namespace {

enum class Replaced { done, failed, not_here };

// Writes a new file beside target and renames it over target, so that a write cut short by a
// full disk or a size limit takes nothing of the old file with it. not_here when the new file
// cannot be made there or made like the old one (no right to the folder, a name too long,
// another owner): the caller writes in place then.
Replaced replace_whole(const fs::path& target, const struct stat& old, std::string_view text,
                       int& reason) {
  std::string temp =
      (target.parent_path() / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = errno;
    return reason == ENOSPC || reason == EDQUOT ? Replaced::failed : Replaced::not_here;
  }
  // Someone else's file that this user may write but not give away stays theirs, written in
  // place. The owner goes first, as a change of owner clears the set-id bits.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 || ::fchmod(fd, old.st_mode & 07777) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Replaced::not_here;
  }
  bool ok = write_all(fd, text);
  if (!ok) reason = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok ? Replaced::done : Replaced::failed;
}

}  // namespace

bool write_output_file(const fs::path& path, std::string_view text, bool claimed,
                       std::string& error) {
  auto fail = [&](int reason) {
    error = fmt::format("couldn't write {}: {}", path.string(), std::strerror(reason));
    return false;
  };
  // A file of several hard links is written in place, so that every name sees the new text.
  struct stat old {};
  if (!claimed && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_nlink == 1) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    int reason = 0;
    if (!ec) {
      switch (replace_whole(target, old, text, reason)) {
        case Replaced::done:
          return true;
        case Replaced::failed:
          return fail(reason);
        case Replaced::not_here:
          break;
      }
    }
  }
  // A file this write made and could not fill is taken away again: a cut transcript left
  // behind looks like a finished one, and takes the free name from the next run. A file that
  // was there before (a device, a link, the user's own) is left where it is.
  std::error_code ec;
  const bool existed = !claimed && fs::symlink_status(path, ec).type() != fs::file_type::not_found;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const bool opened = out.is_open();
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) {
    const int reason = errno;
    out.close();
    if (opened && !existed) fs::remove(path, ec);
    return fail(reason);
  }
  return true;
}

}  // namespace zelvor
