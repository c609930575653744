/*
 * Accumulates per-file bench results and renders them as an aligned text table or as a JSON
 * report. Rows are added to the totals one at a time, and both renderers read those totals as
 * given, so each row has to be added before they run. The JSON side first builds a small tree
 * whose leaves are already serialized text, then prints it recursively.
 */
#include "cli/bench_report.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <variant>

#include "format/json_text.h"
#include "util/json_number.h"

namespace zelvor {

void BenchTotals::add(const BenchRow& row) {
  rows++;
  audio_s += row.audio_s;
  seconds += row.seconds;
  // Audio and time count for every row, but the sums below take only rows compared with a
  // reference, so that words and errors cover the same files.
  if (row.reference != Reference::scored) return;
  scored++;
  if (row.score.identical) identical++;
  words += row.score.words;
  word_errors += row.score.word_errors;
  char_edits += row.score.char_edits;
}

// A percentage over the summed words, not a mean of the rows' rates: 1 error in 10 words plus 1 in
// 90 gives 2 * 100 / 100 = 2%, where averaging the two rates would give about 5.6%.
double BenchTotals::wer() const {
  return words == 0 ? 0.0 : static_cast<double>(word_errors) * 100.0 / static_cast<double>(words);
}

std::string bench_duration(double seconds) {
  double rounded = std::round(seconds);  // halves away from zero
  // Negative values and NaN both fail the comparison and become 0, which also keeps NaN away from
  // the integer cast, where it would be undefined.
  int64_t s = rounded > 0 ? static_cast<int64_t>(rounded) : 0;
  // The test uses the rounded value: 3599.5 becomes 3600 and prints as "1:00:00", not "60:00".
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string bench_table_header(const BenchHeader& header) {
  return fmt::format(
      "zelvor-cli 0.9.8\nmodel    {}\nencoder  CPU\nbackend  {}\ncompiler {}\nthreads  {}\n",
      header.model, header.backend, header.compiler, header.threads);
}

namespace {

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string bench_table_row(const BenchRow& row) {
  std::string suffix;
  // A row whose reference was not asked for matches neither branch and gets no suffix.
  if (row.reference == Reference::missing) {
    suffix = "  no reference";
  } else if (row.reference == Reference::scored) {
    suffix = row.score.identical
                 ? std::string("  identical")
                 : fmt::format("  WER {:.3f}%, {} character edit{}", row.score.wer,
                               row.score.char_edits, plural(row.score.char_edits));
  }
  // The first three column widths are repeated in the totals line; change them together or the
  // columns stop lining up.
  return fmt::format("{:>9}  {:>9.2f} s  {:>7.1f}x  {}{}\n", bench_duration(row.audio_s),
                     row.seconds, row.x_real_time, row.file, suffix);
}

std::string bench_table_totals(const BenchTotals& totals) {
  // Overall speed is total audio over total time, so long files weigh more than in a mean of the
  // rows' speeds: 600 s of audio in 20 s reads 30.0x.
  std::string out = fmt::format("{:>9}  {:>9.2f} s  {:>7.1f}x  all {} file{}\n",
                                bench_duration(totals.audio_s), totals.seconds,
                                totals.audio_s / totals.seconds, totals.rows, plural(totals.rows));
  if (totals.scored == 0) return out;
  // add() raises identical only for scored rows, so equality means that each one matched, and the
  // error figures are left out.
  if (totals.identical == totals.scored) {
    out += fmt::format("{} of {} transcripts identical to their references\n", totals.scored,
                       totals.scored);
  } else {
    out += fmt::format(
        "{} of {} transcripts identical to their references; WER {:.3f}% ({} of {} words), {} "
        "character edit{}\n",
        totals.identical, totals.scored, totals.wer(), totals.word_errors, totals.words,
        totals.char_edits, plural(totals.char_edits));
  }
  return out;
}

namespace {

// A small JSON tree whose objects keep their members sorted, printed in the report's layout.
struct Json {
  using Object = std::map<std::string, Json>;
  using Array = std::vector<Json>;
  // Holds JSON that is already serialized and is copied out verbatim. Ordinary text has to come in
  // through string(), or it would reach the report without passing json_string.
  struct Raw {
    std::string text;
  };
  std::variant<Raw, Object, Array> value;

  static Json raw(std::string text) { return Json{Raw{std::move(text)}}; }
  static Json string(std::string_view s) { return raw(json_string(s)); }
  static Json real(double v) { return raw(json_real(v)); }
  static Json count(uint64_t n) { return raw(std::to_string(n)); }
};

// Writes no indent before the value and no newline after it; the caller adds both, which lets a
// nested object open on the same line as its key. At depth 1 members are indented by 4 spaces and
// the closing bracket by 2.
void print(const Json& json, int depth, std::string& out) {
  std::string indent(2 * (depth + 1), ' ');
  std::string closing(2 * depth, ' ');
  if (const auto* raw = std::get_if<Json::Raw>(&json.value)) {
    out += raw->text;
  } else if (const auto* object = std::get_if<Json::Object>(&json.value)) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    size_t i = 0;
    for (const auto& [key, member] : *object) {
      out += indent + json_string(key) + ": ";
      print(member, depth + 1, out);
      // i is raised before the comparison, so with two members the first sees 1 < 2 and gets a
      // comma, and the last sees 2 < 2 and gets none.
      out += ++i < object->size() ? ",\n" : "\n";
    }
    out += closing + "}";
  } else {
    const auto& array = std::get<Json::Array>(json.value);
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < array.size(); i++) {
      out += indent;
      print(array[i], depth + 1, out);
      out += i + 1 < array.size() ? ",\n" : "\n";
    }
    out += closing + "]";
  }
}

// Each diff entry becomes a two-element array, reference first and hypothesis second.
Json score_json(const Score& score) {
  Json::Array diff;
  for (const auto& [reference, hypothesis] : score.diff)
    diff.push_back(Json{Json::Array{Json::string(reference), Json::string(hypothesis)}});
  return Json{Json::Object{
      {"char_edits", Json::count(score.char_edits)},
      {"diff", Json{std::move(diff)}},
      {"identical", Json::raw(score.identical ? "true" : "false")},
      {"wer", Json::real(score.wer)},
      {"word_errors", Json::count(score.word_errors)},
      {"words", Json::count(score.words)},
  }};
}

}  // namespace

std::string bench_json_report(const BenchHeader& header, const std::vector<BenchRow>& rows,
                              const BenchTotals& totals) {
  Json::Array files;
  for (const BenchRow& row : rows) {
    Json::Object entry{
        {"audio_s", Json::real(row.audio_s)},
        {"file", Json::string(row.file)},
        {"seconds", Json::real(row.seconds)},
        {"transcript_sha256", Json::string(row.transcript_sha256)},
        {"x_real_time", Json::real(row.x_real_time)},
    };
    // Readers can tell three cases apart: no "reference" key when none was asked for, null when it
    // was missing, and an object when the row was scored.
    if (row.reference == Reference::missing) entry.emplace("reference", Json::raw("null"));
    if (row.reference == Reference::scored) entry.emplace("reference", score_json(row.score));
    files.push_back(Json{std::move(entry)});
  }
  // threads is signed and therefore goes through raw; count takes a uint64_t and would print -1 as
  // 18446744073709551615.
  Json::Object report{
      {"audio_s", Json::real(totals.audio_s)},
      {"backend", Json::string(header.backend)},
      {"compiler", Json::string(header.compiler)},
      {"encoder", Json::string("CPU")},
      {"files", Json{std::move(files)}},
      {"model", Json::string(header.model)},
      {"seconds", Json::real(totals.seconds)},
      {"threads", Json::raw(std::to_string(header.threads))},
      {"x_real_time", Json::real(totals.audio_s / totals.seconds)},
      {"zelvor_cli", Json::string("0.9.8")},
  };
  // Inside this object "files" is the number of scored rows, unlike the top-level "files", which
  // is the array of all rows.
  if (totals.scored > 0) {
    report.emplace("reference", Json{Json::Object{
                                    {"char_edits", Json::count(totals.char_edits)},
                                    {"files", Json::count(totals.scored)},
                                    {"identical", Json::count(totals.identical)},
                                    {"wer", Json::real(totals.wer())},
                                    {"word_errors", Json::count(totals.word_errors)},
                                    {"words", Json::count(totals.words)},
                                }});
  }
  std::string out;
  print(Json{std::move(report)}, 0, out);
  out += "\n";
  return out;
}

}  // namespace zelvor
