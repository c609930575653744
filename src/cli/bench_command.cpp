#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>

#include "cli/bench_files.h"
#include "cli/bench_report.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/destination.h"
#include "cli/display_name.h"
#include "cli/session.h"
#include "cli/transcript_digest.h"
#include "engine/kernels/kernels.h"
#include "score/score.h"
#include "transcribe/job.h"
#include "util/utf8.h"

namespace zelvor {

namespace {

// The reference beside which a file is scored, or nullopt when it cannot be read as text:
// absent, not a regular file (a folder of that name, say), a read error, or not valid
// UTF-8. Never an empty text in place of one it could not read.
std::optional<std::string> read_reference(const std::string& folder, const std::string& path) {
  const std::string stem = file_stem(path).value_or("");
  const std::string file = (std::filesystem::path(folder) / (stem + ".txt")).string();
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t k = ::read(in.fd, buffer, sizeof buffer);
    if (k > 0) {
      text.append(buffer, size_t(k));
    } else if (k == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  if (!utf8_valid(text)) return std::nullopt;
  // Some editors begin UTF-8 text with a byte-order mark; it is no word of the reference.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string hypothesis_text(const Transcript& transcript) {
  std::string text;
  for (size_t i = 0; i < transcript.sentences.size(); i++) {
    if (i) text += "\n";
    text += transcript.sentences[i].text;
  }
  return text;
}

// One file; false with the message for the file.
bool bench_one(const Options& options, const RecognizerSession& session, const std::string& path,
               bool progress, BenchRow& row, std::string& error) {
  std::string name = display_name(path);
  if (progress) show_progress(fmt::format("{}: reading the audio", name));
  DecodedAudio audio = decode_for_transcription(path);
  if (!audio.ok) {
    error = audio.error;
    return false;
  }
  JobInput input = job_input(audio.samples, name, progress);
  Transcript transcript;
  // The clock starts after decoding, so the measured time covers the transcription job alone.
  auto start = std::chrono::steady_clock::now();
  if (!run_transcription_job(session.job_recognizer(), input, transcript, error)) return false;
  auto elapsed = std::chrono::steady_clock::now() - start;

  row.file = ordinary_file_name(path).value_or("");
  // At 16000 samples a second, 480000 samples are 30 s of audio.
  row.audio_s = static_cast<double>(audio.samples.size()) / 16000.0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder are converted apart: 2500000000 ns gives 2 + 0.5 = 2.5 s, and
  // 30 s of audio then counts as 12 times real time.
  row.seconds = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  row.x_real_time = row.audio_s / row.seconds;
  row.transcript_sha256 = transcript_digest(transcript);
  if (progress) clear_progress();
  if (options.reference_dir) {
    std::optional<std::string> reference = read_reference(*options.reference_dir, path);
    if (reference) {
      row.reference = Reference::scored;
      try {
        row.score = score_texts(*reference, hypothesis_text(transcript));
      } catch (const std::bad_alloc&) {
        // Two long texts that differ almost throughout: the comparison table cannot be had.
        error = "not enough memory to compare the transcript with its reference";
        // The file counts as failed although its transcript was made, and the caller drops the
        // filled row.
        return false;
      }
    } else {
      // An unreadable reference does not fail the file; its timing and digest still count.
      row.reference = Reference::missing;
    }
  }
  return true;
}

}  // namespace

int run_bench(const Options& options) {
  std::vector<std::string> files;
  std::string error;
  if (!expand_bench_paths(options.files, files, error)) {
    report_failure(error);
    return 1;
  }
  RecognizerSession session;
  if (!session.open(options.model, options.threads, error)) {
    report_failure(error);
    return 1;
  }
  bool progress = progress_wanted(options.quiet);
  AwakeRequest awake;
  bool json = options.format == "json";
  BenchHeader header{model_name(session.model()), kernels_describe(), engine_compiler(),
                     recognizer_threads(session.recognizer())};
  // Results that cannot be written end the run: nobody would see the rest.
  if (!json && !write_stdout(bench_table_header(header), error)) {
    report_failure(error);
    return 1;
  }

  std::vector<BenchRow> rows;
  BenchTotals totals;
  for (const std::string& path : files) {
    BenchRow row;
    if (!bench_one(options, session, path, progress, row, error)) {
      // bench_one can return early with its progress line still showing, so it is cleared before
      // the message.
      if (progress) clear_progress();
      report_file_failure(display_name(path), error);
      totals.failed++;
      continue;
    }
    if (!json && !write_stdout(bench_table_row(row), error)) {
      report_failure(error);
      return 1;
    }
    // Must come before the push, which moves the row's contents away.
    totals.add(row);
    rows.push_back(std::move(row));
  }
  // With no file done there are no totals or JSON report, only exit code 1.
  if (rows.empty()) return 1;
  return print_results(json ? bench_json_report(header, rows, totals) : bench_table_totals(totals),
                       totals.failed ? 1 : 0);
}

}  // namespace zelvor
