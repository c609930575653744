#include "download/worker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "download/model_url.h"
#include "download/transfer.h"
#include "model/plain_file.h"
#include "util/sha256.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
constexpr size_t kHashReadBytes = 1'048'576;

// The partial file, held under an exclusive lock from its opening to its renaming, so that
// two downloads of one file never write into it at once.
class PartialFile {
 public:
  ~PartialFile() { close(); }
  // Opens (creating) and locks the file at `path`, unless it is open already and still
  // there. A link, a pipe or a folder in its place is refused, never followed or truncated.
  std::optional<DownloadError> open(const DownloadRequest& request) {
    const fs::path& path = request.part_path;
    if (fd_ >= 0 && still_at(path)) return std::nullopt;
    close();
    for (int tries = 0; tries < 100; ++tries) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0) return errno == ELOOP || errno == EISDIR ? not_a_file(request)
                                                           : save_error(request, path, errno);
      fd_ = fd;
      struct stat st;
      if (::fstat(fd_, &st) != 0) {
        int error = errno;
        close();
        return save_error(request, path, error);
      }
      if (!S_ISREG(st.st_mode)) {
        close();
        return not_a_file(request);
      }
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && !lock_unsupported(errno)) {
        int error = errno;
        close();
        if (error != EWOULDBLOCK) return save_error(request, path, error);
        return DownloadError{"download.cant_save", url_authority(request.url),
                             path.string() +
                                 "\nanother download of this file is under way; when it has "
                                 "ended, run this one again",
                             false};
      }
      // Between the opening and the lock another download may have put this file in place
      // or removed it: then it is no partial file any more, and never to be written.
      if (still_at(path)) return std::nullopt;
      close();
    }
    return DownloadError{"download.cant_save", url_authority(request.url),
                         path.string() + "\nit keeps being replaced by another program", false};
  }
  int fd() const { return fd_; }
  // Removes the file while it is still locked, so no other download takes it up meanwhile.
  void remove(const fs::path& path) {
    ::unlink(path.c_str());
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool still_at(const fs::path& path) const {
    struct stat mine, there;
    return ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }
  // A file system without locks still lets a single download through.
  static bool lock_unsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
  }
  static DownloadError not_a_file(const DownloadRequest& request) {
    return DownloadError{"download.cant_save", url_authority(request.url),
                         request.part_path.string() +
                             "\nthis is not a regular file (a link, a folder or a pipe); move "
                             "it away and try again",
                         false};
  }
  int fd_ = -1;
};

uint64_t length_capped(const fs::path& path, uint64_t cap) {
  std::error_code ec;
  uint64_t n = fs::file_size(path, ec);
  return ec ? 0 : std::min(n, cap);
}

enum class Check { matched, mismatched, cancelled, failed };

}  // namespace

WaitEnd wait_polling(double seconds, DownloadFlags& flags) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
  for (;;) {
    if (flags.cancel_requested) return WaitEnd::cancelled;
    if (flags.pause_requested) return WaitEnd::paused;
    if (flags.retry_now.exchange(false)) return WaitEnd::retry_now;
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return WaitEnd::elapsed;
    std::chrono::steady_clock::duration step = std::chrono::milliseconds(100);
    std::this_thread::sleep_for(std::min(step, until - now));
  }
}

double next_pause(double wait) { return wait * 2 > 29 ? 30 : wait * 2; }

std::optional<fs::path> run_download(const DownloadRequest& request, DownloadStatus& status,
                                     const Reporter& reporter, const Waiter& waiter,
                                     SteadyClock clock) {
  DownloadFlags& flags = status.flags;
  ProgressSink sink(status, reporter, std::move(clock));
  const std::string host = url_authority(request.url);
  auto report = [&](const StatusSnapshot& s) {
    if (reporter) reporter(s, flags);
  };
  auto finish = [&](DownloadState state, std::optional<DownloadError> error) {
    report(status.update([&](StatusSnapshot& s) {
      s.state = state;
      s.will_retry = false;
      if (error) s.error = std::move(error);
    }));
  };
  double pause = 2;
  // Held from one attempt to the next, so the lock lasts through the waits.
  PartialFile part;

  for (;;) {
    report(status.update([](StatusSnapshot& s) {
      if (s.state == DownloadState::failed) s.retrying = true;
      else s.state = DownloadState::downloading;
    }));

    std::optional<DownloadError> error;
    std::error_code ec;
    fs::create_directories(request.part_path.parent_path(), ec);
    struct stat st;
    if (ec) {
      finish(DownloadState::failed, save_error(request, request.part_path, ec.value()));
      return std::nullopt;
    }
    if (std::optional<DownloadError> refused = part.open(request)) {
      finish(DownloadState::failed, refused);
      return std::nullopt;
    }
    if (::fstat(part.fd(), &st) != 0) {
      finish(DownloadState::failed, save_error(request, request.part_path, errno));
      return std::nullopt;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    const uint64_t offset = length <= request.size ? length : 0;
    const uint64_t start_length = std::min(length, request.size);

    if (offset < request.size) {
      Attempt a = transfer(request, part.fd(), offset, flags,
                           [&](uint64_t count) { sink(count, Phase::transferring); });
      if (a.end == AttemptEnd::paused) {
        finish(DownloadState::paused, std::nullopt);
        return std::nullopt;
      }
      if (a.end == AttemptEnd::cancelled) {
        part.remove(request.part_path);
        finish(DownloadState::cancelled, std::nullopt);
        return std::nullopt;
      }
      if (a.end == AttemptEnd::failed) error = a.error;
    }

    if (!error) {
      sink(request.size, Phase::checking);
      Check check = Check::failed;
      std::string digest;
      if (::fsync(part.fd()) != 0) {
        error = save_error(request, request.part_path, errno);
      } else if (::lseek(part.fd(), 0, SEEK_SET) < 0) {
        error = DownloadError{"download.cant_check", host, std::strerror(errno), false};
      } else {
        Sha256 hash;
        std::vector<char> buffer(kHashReadBytes);
        check = Check::matched;
        for (;;) {
          if (flags.cancel_requested) {
            check = Check::cancelled;
            break;
          }
          ssize_t n = ::read(part.fd(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            error = DownloadError{"download.cant_check", host, std::strerror(errno), false};
            check = Check::failed;
            break;
          }
          if (n == 0) break;
          hash.update(buffer.data(), static_cast<size_t>(n));
        }
        if (check == Check::matched) {
          digest = hash.hex();
          if (digest != request.sha256) check = Check::mismatched;
        }
      }
      if (check == Check::cancelled) {
        part.remove(request.part_path);
        finish(DownloadState::cancelled, std::nullopt);
        return std::nullopt;
      }
      if (check == Check::mismatched) {
        part.remove(request.part_path);
        error = DownloadError{"download.damaged", host,
                              "SHA-256 " + digest + "\nexpected " + request.sha256, false};
      }
      if (check == Check::matched) {
        // Renamed while still locked: a download that opened the partial file meanwhile
        // finds, once it has the lock, that it was placed, and never writes into it.
        if (::rename(request.part_path.c_str(), request.dest_path.c_str()) != 0) {
          finish(DownloadState::failed, save_error(request, request.dest_path, errno));
          return std::nullopt;
        }
        part.close();
        // The sidecar only speeds up later checks; without it the size rule still holds.
        replace_file(request.dest_path.string() + ".sha256", digest + "\n");
        finish(DownloadState::done, std::nullopt);
        return request.dest_path;
      }
    }

    if (!error->transient) {
      finish(DownloadState::failed, error);
      return std::nullopt;
    }
    const double wait =
        length_capped(request.part_path, request.size) > start_length ? 2.0 : pause;
    report(status.update([&](StatusSnapshot& s) {
      s.state = DownloadState::failed;
      s.will_retry = true;
      // A fresh failure: left set, the reporter would never count it as one.
      s.retrying = false;
      s.error = error;
    }));
    WaitEnd end = waiter(wait, flags);
    if (end == WaitEnd::cancelled) {
      part.remove(request.part_path);
      finish(DownloadState::cancelled, std::nullopt);
      return std::nullopt;
    }
    if (end == WaitEnd::paused) {
      finish(DownloadState::paused, std::nullopt);
      return std::nullopt;
    }
    pause = next_pause(wait);
  }
}

}  // namespace zelvor
