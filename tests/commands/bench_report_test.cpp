/*
 * Pins down what the bench command reports, as table text and as JSON, together with the helpers
 * under it for durations, reals, transcript digests and input paths. Rows come from row(), a test
 * then sets the reference state it needs, and BenchTotals gathers rows through add() before the
 * footer or the JSON report is built from it. Table strings are compared whole, so column widths,
 * spacing and plural forms are part of what is fixed here.
 */
#include "cli/bench_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "cli/bench_files.h"
#include "cli/transcript_digest.h"
#include "support/temp_dir.h"
#include "format/json_text.h"
#include "util/json_number.h"

namespace zelvor {
namespace {

// Seconds are rounded before the form is chosen: 3599.4 rounds to 3599 and prints 59:59, while
// 3599.5 rounds to 3600 and already takes the form with hours.
TEST(BenchDuration, RoundsHalvesAwayAndSwitchesToHours) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},          {59.5, "1:00"},         {59.49, "0:59"},
               {3599.4, "59:59"},   {3599.5, "1:00:00"},    {3600, "1:00:00"},
               {3725, "1:02:05"},   {36000, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(bench_duration(c.seconds), c.text) << c.seconds;
}

// Speed is derived, so seconds must not be zero: 59.5 s of audio in 2.5 s gives 23.8. The
// reference state keeps its default, for which the table prints no suffix.
BenchRow row(const char* file, double audio, double seconds) {
  BenchRow r;
  r.file = file;
  r.audio_s = audio;
  r.seconds = seconds;
  r.x_real_time = audio / seconds;
  r.transcript_sha256 = std::string(64, 'a');
  return r;
}

TEST(BenchTable, RowsAndReferenceSuffixes) {
  BenchRow plain = row("a.wav", 59.5, 2.5);
  EXPECT_EQ(bench_table_row(plain), "     1:00       2.50 s     23.8x  a.wav\n");
  BenchRow missing = plain;
  missing.reference = Reference::missing;
  EXPECT_EQ(bench_table_row(missing), "     1:00       2.50 s     23.8x  a.wav  no reference\n");
  BenchRow scored = plain;
  scored.reference = Reference::scored;
  // The rate is already a percentage: 12.5 prints as 12.500%, with no scaling by 100.
  scored.score.wer = 12.5;
  scored.score.char_edits = 1;
  EXPECT_EQ(bench_table_row(scored),
            "     1:00       2.50 s     23.8x  a.wav  WER 12.500%, 1 character edit\n");
  // The rate of 12.5 stays set on purpose of the check below: once identical is true, the line
  // shows neither it nor the edit count.
  scored.score.char_edits = 0;
  scored.score.identical = true;
  EXPECT_EQ(bench_table_row(scored), "     1:00       2.50 s     23.8x  a.wav  identical\n");
}

TEST(BenchTable, TotalsAndSummaries) {
  BenchTotals one;
  one.add(row("a.wav", 3600, 100));
  EXPECT_EQ(bench_table_totals(one), "  1:00:00     100.00 s     36.0x  all 1 file\n");

  BenchRow same = row("a.wav", 10, 1), differs = row("b.wav", 10, 1), none = row("c.wav", 10, 1);
  same.reference = Reference::scored;
  same.score = {{}, 3, 0, 0, 0, true};
  differs.reference = Reference::scored;
  // Words and word edits are summed before dividing: 3 + 5 words and 0 + 1 edits give 1 / 8 =
  // 12.5%, where the mean of the two rates, 0 and 20, would be 10%.
  differs.score = {{{"b", "c"}}, 5, 1, 20, 2, false};
  none.reference = Reference::missing;
  BenchTotals mixed;
  // The row without a reference still counts towards audio, time and files, but not among the
  // transcripts compared, hence "1 of 2" under "all 3 files".
  for (const auto& r : {same, differs, none}) mixed.add(r);
  EXPECT_EQ(bench_table_totals(mixed),
            "     0:30       3.00 s     10.0x  all 3 files\n"
            "1 of 2 transcripts identical to their references; WER 12.500% (1 of 8 words), 2 "
            "character edits\n");

  BenchTotals all_same;
  // When every compared transcript is identical, the footer drops the error rate and the edit
  // count.
  for (int i = 0; i < 3; i++) all_same.add(same);
  EXPECT_EQ(bench_table_totals(all_same),
            "     0:30       3.00 s     10.0x  all 3 files\n"
            "3 of 3 transcripts identical to their references\n");

  BenchTotals unscored;
  // With nothing scored there is no second line at all, not a "0 of 0".
  unscored.add(none);
  EXPECT_EQ(bench_table_totals(unscored), "     0:10       1.00 s     10.0x  all 1 file\n");
}

TEST(BenchJson, SortedKeysRealsAndReferenceForms) {
  BenchHeader header{"zelvor-demo-en", "ref", "g++ 12", 2};
  BenchRow asked = row("a.wav", 2, 1), missing = row("b.wav", 4, 1), plain = row("c.wav", 1, 1);
  asked.reference = Reference::scored;
  asked.score = {{{"x", "y"}}, 4, 1, 25, 1, false};
  missing.reference = Reference::missing;
  BenchTotals totals;
  for (const auto& r : {asked, missing, plain}) totals.add(r);
  std::string text = bench_json_report(header, {asked, missing, plain}, totals);

  // The audio total is 2 + 4 + 1, written 7.0 so that a whole number still reads as a real.
  EXPECT_EQ(text.substr(0, 40), "{\n  \"audio_s\": 7.0,\n  \"backend\": \"ref\",\n");
  EXPECT_EQ(text.back(), '\n');
  auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["threads"], 2);
  EXPECT_EQ(json["zelvor_cli"], "0.9.8");
  EXPECT_EQ(json["encoder"], "CPU");
  EXPECT_EQ(json["files"].size(), 3u);
  // The three files show the three forms: an object when scored, null when the reference is
  // missing, and no key when none was asked for.
  EXPECT_EQ(json["files"][0]["reference"]["diff"][0][1], "y");
  EXPECT_TRUE(json["files"][1]["reference"].is_null());
  EXPECT_FALSE(json["files"][2].contains("reference"));
  EXPECT_EQ(json["reference"]["files"], 1);
  EXPECT_EQ(json["reference"]["wer"], 25.0);
  // Keys in byte order at every level.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(text.find("\"diff\": [\n          [\n            \"x\",\n"), std::string::npos);
}

// JSON has no NaN or infinity, so both become null. The fraction ".0" is added only where the
// shortest form has neither a point nor an exponent.
TEST(JsonReal, ShortestWithFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{2, "2.0"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {1e21, "1e+21"},
               {1.0 / 3, "0.3333333333333333"}, {NAN, "null"}, {INFINITY, "null"}};
  for (const auto& c : cases) EXPECT_EQ(json_real(c.value), c.text);
}

TEST(TranscriptDigest, EmptyIsDigestOfBrackets) {
  Transcript t;
  EXPECT_EQ(sentences_json(t.sentences), "[]");
  EXPECT_EQ(transcript_digest(t),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  Sentence s;
  s.text = "Hi \"you\".";
  s.start = 1;
  s.end = 1.5;
  // A word is given as text, start, end but written as start, end, text. This JSON is compact and
  // keeps its own key order, unlike the indented bench report.
  s.words = {{"Hi", 1, 1.25}};
  s.has_speaker = true;
  s.speaker = 2;
  t.sentences.push_back(s);
  EXPECT_EQ(sentences_json(t.sentences),
            "[{\"start\":1.0,\"end\":1.5,\"text\":\"Hi \\\"you\\\".\",\"words\":[{\"start\":1.0,"
            "\"end\":1.25,\"text\":\"Hi\"}],\"speaker\":2}]");
}

TEST(BenchFiles, FolderListsMediaSortedAndKeepsOtherPaths) {
  test::TempDir dir;
  // The extension is matched without regard to case, so A.WAV is listed. The name ".wav" is all
  // stem and has no extension, so it is passed over like notes.txt.
  for (const char* name : {"b.mp3", "A.WAV", "notes.txt", ".wav"}) test::write_file(dir / name, "");
  std::vector<std::string> files;
  std::string error;
  // Only folders are looked into. Other paths pass through in the order given, even when missing
  // or repeated, which makes 2 + 2 entries.
  ASSERT_TRUE(expand_bench_paths({dir.path().string(), "missing.wav", "missing.wav"}, files, error));
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (dir / "A.WAV").string());
  EXPECT_EQ(files[1], (dir / "b.mp3").string());
  EXPECT_EQ(files[2], "missing.wav");
  EXPECT_EQ(files[3], "missing.wav");

  test::TempDir empty;
  test::write_file(empty / "notes.txt", "");
  files.clear();
  EXPECT_FALSE(expand_bench_paths({empty.path().string()}, files, error));
  EXPECT_EQ(error, "no audio or video in " + empty.path().string());
}

}  // namespace
}  // namespace zelvor
