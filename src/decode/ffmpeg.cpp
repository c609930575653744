#include "decode/ffmpeg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/mp3.h"
#include "decode/trim.h"

extern char** environ;

namespace zelvor {

std::optional<std::string> find_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry is the current folder
    std::string candidate = dir + "/ffmpeg";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// Closes the descriptors it holds on every path.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_all(); }
  void close_end(int k) {
    if (fd[k] >= 0) ::close(fd[k]);
    fd[k] = -1;
  }
  void close_all() { close_end(0), close_end(1); }
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) {
      text.append(buf, size_t(k));
    } else if (k == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

DecodeResult ffmpeg_failure(const std::string& input, const std::string& text) {
  if (contains(text, "matches no streams") || contains(text, "does not contain any stream"))
    return DecodeResult::none();
  std::string line;
  if (text.empty()) {
    line = "ffmpeg could not read it";
  } else {
    size_t end = text.size();
    if (text[end - 1] == '\n') --end;
    if (end > 0 && text[end - 1] == '\r') --end;
    size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    begin = begin == std::string::npos || begin >= end ? 0 : begin + 1;
    line = text.substr(begin, end - begin);
    const char* space = " \t\r\n\f\v";
    size_t first = line.find_first_not_of(space);
    line = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(space) - first + 1);
    while (!line.empty() && line.back() == '.') line.pop_back();
  }
  auto ends_with = [](const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (contains(text, "Error opening input") || line.rfind(input + ": ", 0) == 0) {
    if (contains(line, "Invalid data") || ends_with(line, "Invalid argument")) return DecodeResult::fail("decode.not_media");
  }
  return DecodeResult::fail("decode.unreadable", line);
}

namespace {

// ffmpeg reads "name:rest" as a protocol; a local file named so is given as "./name:rest".
std::string input_argument(const std::string& input) {
  if (input.empty() || input.front() == '/' || input.find(':') == std::string::npos) return input;
  return "./" + input;
}

}  // namespace

DecodeResult run_ffmpeg(const std::string& ffmpeg, const std::string& input) {
  const std::string argument = input_argument(input);
  Pipe out, err;
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
    return DecodeResult::fail("decode.cant_start_ffmpeg", std::strerror(errno));

  // The input path is one argument of the vector: no shell ever sees it.
  std::vector<std::string> args = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", argument,
                                   "-map", "0:a:0", "-vn", "-c:a", "pcm_f32le", "-f", "wav", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return DecodeResult::fail("decode.cant_start_ffmpeg", std::strerror(rc));
  out.close_end(1);
  err.close_end(1);

  std::string err_text;
  std::thread err_reader;
  try {
    err_reader = std::thread([&] { err_text = read_all(err.fd[0]); });
  } catch (const std::system_error&) {
    err.close_end(0);  // ffmpeg's messages are lost, but it cannot stall on a full pipe
  }
  DecodeResult stream;
  try {
    stream = read_wav_stream(out.fd[0]);
  } catch (const std::bad_alloc&) {  // the process and the thread must still be ended
    stream = DecodeResult::fail("problem.memory");
  }
  out.close_end(0);  // an early stop ends ffmpeg by a broken pipe instead of a stall
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  int wait_errno = errno;
  if (err_reader.joinable()) err_reader.join();
  if (waited < 0) return DecodeResult::fail("decode.unreadable", std::strerror(wait_errno));
  // The reader's own refusal (a layout it cannot convert, no memory) closed the pipe early, so
  // ffmpeg then fails on the broken pipe: the refusal is the reason, whatever ffmpeg says.
  if (stream.kind == DecodeResult::Kind::error) return stream;

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (stream.kind == DecodeResult::Kind::no_audio) return DecodeResult::fail("decode.unreadable", "ffmpeg returned no audio");
    // An audio stream without samples is no audio, as from the other decoders.
    if (stream.samples.empty()) return DecodeResult::none();
    if (auto range = mp3_range_for_ffmpeg(read_mp3_gapless_info(input)))
      stream.samples = apply_trim_range(std::move(stream.samples), *range);
    return stream;
  }
  return ffmpeg_failure(argument, err_text);
}

}  // namespace zelvor
