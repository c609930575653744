// Opening, reading and closing WAV, RF64 and AIFF files through one 64 KiB buffer, never
// seeking, so pipes and standard input work as well as files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/audio/audio_file_impl.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace audio_detail {

// Serves samples from a descriptor that may be a pipe, so everything moves forward by reading.
// Opening checks the path, reads 12 bytes to pick a parser, and lets that parser leave the stream
// at the first sample. Reading then refills the shared buffer, keeps partial frames between
// refills and converts whole frames to float. A short count from a read doesn't say why it
// stopped; the status call does, from flags the parsers and reads set in the handle.
size_t read_stream(int fd, void* dst, size_t n, bool* failed) {
  size_t got = 0;
  auto* p = static_cast<unsigned char*>(dst);
  while (got < n) {
    ssize_t k = ::read(fd, p + got, n - got);
    if (k > 0) {
      got += size_t(k);
    } else if (k == 0) {
      break;
    } else if (errno != EINTR) {
      if (failed) *failed = true;
      break;
    }
  }
  return got;
}

bool read_exact(Reader& r, void* dst, size_t n) {
  bool failed = false;
  // The end of the stream and a read error look the same to callers, so header parsers report both
  // as data cut short.
  return read_stream(r.fd, dst, n, &failed) == n;
}

bool skip_bytes(Reader& r, uint64_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    size_t piece = n < sizeof scratch ? size_t(n) : sizeof scratch;
    if (!read_exact(r, scratch, piece)) return false;
    n -= piece;
  }
  return true;
}

bool skip_chunk(Reader& r, const char id[4], uint64_t size, char* reason) {
  if (skip_bytes(r, size + (size & 1))) return true;
  std::snprintf(reason, kReasonSize, "a %.4s chunk cut short", id);
  return false;
}

}  // namespace audio_detail

using audio_detail::Reader;

struct AudioFile {
  Reader r;
};

namespace {

void write_text(char* dst, size_t size, const char* text) {
  if (!dst || size == 0) return;
  std::snprintf(dst, size, "%s", text);
}

// The reason a path cannot be opened as given, or 0 when it can: paths are UTF-8 text of at
// most 32,767 UTF-16 code units.
int check_path(const char* path) {
  size_t units = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(path);
  for (size_t i = 0; s[i];) {
    unsigned c = s[i];
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) return EILSEQ;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len; ++k) {
      // The terminating zero isn't a continuation byte, so a sequence cut off by the end of the
      // string is refused here before anything past it is read.
      if ((s[i + k] & 0xC0) != 0x80) return EILSEQ;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // The smallest code point each length may encode, which rejects overlong forms: C0 80 decodes
    // to 0, below the 0x80 that two bytes require.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return EILSEQ;
    // Code points from 0x10000 up need a surrogate pair in UTF-16, so a 4-byte sequence counts as
    // 2 units.
    units += cp >= 0x10000 ? 2 : 1;
    i += size_t(len);
  }
  // The terminator counts as a unit: 32,767 units pass and 32,768 do not.
  return units + 1 > 32768 ? ENAMETOOLONG : 0;
}

void fail(char* error, size_t size, const char* path, const char* reason) {
  if (!error || size == 0) return;
  std::snprintf(error, size, "%s: %s", path, reason);
}

}  // namespace

AudioFile* audio_file_open(const char* path, AudioFileInfo* info, char* error, size_t error_size) {
  if (!path) {
    write_text(error, error_size, "no path");
    return nullptr;
  }
  // The path "-" keeps descriptor 0 and leaves owns false, so closing the handle doesn't close
  // standard input.
  int fd = 0;
  bool owns = false;
  if (std::strcmp(path, "-") != 0) {
    if (int e = check_path(path)) {
      fail(error, error_size, path, e == EILSEQ ? "not a UTF-8 path" : std::strerror(e));
      return nullptr;
    }
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fail(error, error_size, path, std::strerror(errno));
      return nullptr;
    }
    struct stat st;
    // A directory can be opened read-only without error, so it is caught here to give a clear
    // reason instead of a failed header read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fail(error, error_size, path, std::strerror(EISDIR));
      return nullptr;
    }
    owns = true;
  }

  auto* file = new (std::nothrow) AudioFile;
  unsigned char* buffer = file ? static_cast<unsigned char*>(std::malloc(audio_detail::kReadBufferSize)) : nullptr;
  if (!buffer) {
    delete file;
    if (owns) ::close(fd);
    fail(error, error_size, path, "out of memory");
    return nullptr;
  }
  Reader& r = file->r;
  // From here the handle owns the descriptor and buffer, and audio_file_close releases everything;
  // failures above this point had to clean up by hand.
  r.fd = fd;
  r.owns_fd = owns;
  r.buffer = buffer;

  char reason[audio_detail::kReasonSize] = {};
  unsigned char head[12];
  bool ok = false;
  if (!audio_detail::read_exact(r, head, 12)) {
    std::snprintf(reason, sizeof reason, "shorter than a WAV or AIFF header");
  } else if (std::memcmp(head, "FORM", 4) == 0) {
    if (std::memcmp(head + 8, "AIFC", 4) == 0 || std::memcmp(head + 8, "AIFF", 4) == 0) {
      // Both form types are already matched, so the last letter alone separates AIFC from AIFF.
      ok = audio_detail::parse_aiff(r, head[11] == 'C', reason);
    } else {
      std::snprintf(reason, sizeof reason, "an IFF file that is not AIFF");
    }
  } else if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
             std::memcmp(head + 8, "WAVE", 4) == 0) {
    ok = audio_detail::parse_wav(r, head[1] == 'F', reason);
  } else {
    std::snprintf(reason, sizeof reason, "not a WAV or AIFF file");
  }
  if (!ok) {
    fail(error, error_size, path, reason);
    audio_file_close(file);
    return nullptr;
  }
  if (info) *info = r.info;
  return file;
}

size_t audio_file_read(AudioFile* file, float* out, size_t frames) {
  if (!file || !out) return 0;
  Reader& r = file->r;
  const size_t block = r.block;
  size_t delivered = 0;
  while (delivered < frames) {
    size_t left = r.fill - r.pos;
    if (left < block) {
      if (r.stopped) break;
      // A partial frame left from the last refill moves to the front so that its remaining bytes
      // land right behind it.
      std::memmove(r.buffer, r.buffer + r.pos, left);
      r.pos = 0;
      r.fill = left;
      // Only the bytes this call still lacks are requested, so a pipe isn't made to wait for
      // samples nobody asked for. With 4-byte frames, 1,000 wanted and 2 bytes left over, need is
      // 3,998.
      uint64_t need = uint64_t(frames - delivered) * block - left;
      uint64_t room = audio_detail::kReadBufferSize - left;
      uint64_t ask = r.data_left;
      if (need <= room) {
        if (ask > need) ask = need;
      } else if (ask > room) {
        ask = room;
      }
      if (ask == 0) break;
      bool failed = false;
      size_t got = audio_detail::read_stream(r.fd, r.buffer + left, size_t(ask), &failed);
      if (!r.length_unknown) r.data_left -= got;
      r.fill = left + got;
      // Falling short of ask means an error or the end of the stream. The end counts as early only
      // when the header gave a length; either way stopped prevents another read.
      if (got < ask) {
        if (failed) {
          r.read_error = true;
        } else if (!r.length_unknown) {
          r.ended_early = true;
        }
        r.stopped = true;
      }
      if (r.fill < block) break;
      left = r.fill;
    }
    size_t n = left / block;
    if (n > frames - delivered) n = frames - delivered;
    audio_detail::convert_frames(r, r.buffer + r.pos, n, out + delivered * r.info.channels);
    r.pos += n * block;
    delivered += n;
  }
  return delivered;
}

int audio_file_status(const AudioFile* file, char* error, size_t error_size) {
  if (!file) return 0;
  const Reader& r = file->r;
  // A read error is reported ahead of an early end. The early-end flag can already be set at
  // opening, when the header promised more frames than its data chunk holds.
  if (r.read_error) {
    write_text(error, error_size, "a read error before the end of the samples");
    return -1;
  }
  if (r.ended_early) {
    if (error && error_size)
      std::snprintf(error, error_size, "the samples end before the %llu frames the header promised",
                    static_cast<unsigned long long>(r.frames_promised));
    return -1;
  }
  return 0;
}

void audio_file_close(AudioFile* file) {
  if (!file) return;
  if (file->r.owns_fd) ::close(file->r.fd);
  std::free(file->r.buffer);
  delete file;
}

}  // namespace zelvor
