/*
 * Compares the text, Markdown, subtitle and JSON renderings of small hand-built transcripts with
 * exact strings, together with the Markdown escaping and the clock and cue times. Escaping is
 * tested from two sides: a table fixes the escaped strings, and a round trip writes Markdown to a
 * temporary file, passes it through a real renderer and wants the original sentences back. The
 * round trip needs /usr/bin/python3 with its markdown package, and the cmark program; a failed run
 * counts as a test failure, not as a skip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "../support/program_run.h"
#include "../support/temp_dir.h"
#include "format/formats.h"
#include "format/time_text.h"
#include "transcript_fixture.h"

namespace zelvor {
namespace {

using test::sentence;
using test::transcript;

TEST(TextFormats, EmptyTranscriptInEveryFormat) {
  Transcript t = transcript({});
  t.file = "quiet.wav";
  t.duration = 0;
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"txt", "\n"},
      {"md", "# quiet.wav\n\n\n"},
      {"srt", ""},
      {"vtt", "WEBVTT\n\n"},
      {"json",
       "{\n  \"format\": \"zelvor/1\",\n  \"file\": \"quiet.wav\",\n  \"duration\": 0,\n"
       "  \"model\": \"parakeet-tdt-0.6b-v2\",\n  \"language\": \"en\",\n  \"segments\": [],\n"
       "  \"captions\": []\n}\n"},
  };
  for (const auto& c : cases) {
    RenderedText r = render_transcript(c.format, t, false);
    EXPECT_EQ(r.error, "") << c.format;
    EXPECT_EQ(r.text, c.text) << c.format;
  }
  // An unknown format name comes back as a message in `error` that repeats the name as it was
  // asked for.
  EXPECT_EQ(render_transcript("doc", t, false).error, "No such format: doc");
}

TEST(TextFormats, TxtTurnsAndTimes) {
  // The first two sentences share a speaker, so only the first carries the label and a single
  // newline parts them; the change to speaker 2 brings a blank line and a new label. 3725.678 s is
  // 1 h, 2 min and 5.678 s, cut to 05.67 and not rounded to 05.68.
  Transcript t = test::with_speakers(transcript({sentence("Hello there.", 0, 1), sentence("How are you?", 1, 1),
                                                 sentence("Fine.", 3725.678, 2)}));
  EXPECT_EQ(render_txt(t, false), "Speaker 1: Hello there.\nHow are you?\n\nSpeaker 2: Fine.\n");
  EXPECT_EQ(render_txt(t, true),
            "00:00:00.00  Speaker 1: Hello there.\n00:00:01.00  How are you?\n\n"
            "01:02:05.67  Speaker 2: Fine.\n");
  Transcript plain = transcript({sentence("One.", 0), sentence("Two.", 1)});
  EXPECT_EQ(render_txt(plain, false), "One.\nTwo.\n");
}

TEST(TextFormats, MdParagraphsLabelsAndTimes) {
  // Unlike the plain text, each sentence becomes a paragraph of its own, even within one speaker's
  // turn. The time stands in a code span ahead of the label.
  Transcript t = test::with_speakers(transcript({sentence("Hello *there*.", 62.5, 1), sentence("Bye.", 63, 1)}));
  EXPECT_EQ(render_md(t, false), "# talk.mp3\n\n**Speaker 1:** Hello \\*there\\*.\n\nBye.\n");
  EXPECT_EQ(render_md(t, true), "# talk.mp3\n\n`00:01:02.50` **Speaker 1:** Hello \\*there\\*.\n\n`00:01:03.00` Bye.\n");
}

TEST(MarkdownEscape, Table) {
  // Some marks are escaped only where they would start a block: the period after leading digits
  // but not in "In 1990.", and a leading minus before a space but not in "-5".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1. First", "1\\. First"},
      {"1990. A year", "1990\\. A year"},
      {"In 1990. Then", "In 1990. Then"},
      {"# Not a heading", "\\# Not a heading"},
      {"- not a list", "\\- not a list"},
      {"+ not a list", "\\+ not a list"},
      {"-5 degrees", "-5 degrees"},
      {"snake_case and *stars*", "snake\\_case and \\*stars\\*"},
      {"[link](x) <b> `code` a\\b", "\\[link\\](x) \\<b\\> \\`code\\` a\\\\b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_escape(c.in), c.out) << c.in;
}

// Each paragraph's and heading's text as a renderer shows it, as a JSON list. The renderer is
// CommonMark's reference (cmark) or Python-Markdown, whose escapes are older and fewer.
std::vector<std::string> rendered_paragraphs(const std::string& md_path, bool commonmark) {
  // Text is collected only inside p and h1, so a wrongly escaped sentence shows up: as a heading
  // it loses its "#", and as a tight list item it has no p and drops out of the list.
  const char* script =
      "import sys, json, subprocess, html.parser\n"
      "src = open(sys.argv[1]).read()\n"
      "if sys.argv[2] == 'cmark':\n"
      "  out = subprocess.run(['cmark'], input=src, capture_output=True, text=True, check=True).stdout\n"
      "else:\n"
      "  import markdown; out = markdown.markdown(src)\n"
      "class P(html.parser.HTMLParser):\n"
      "  def __init__(s): super().__init__(); s.out=[]; s.cur=None\n"
      "  def handle_starttag(s, tag, a):\n"
      "    if tag in ('p','h1'): s.cur=''\n"
      "  def handle_endtag(s, tag):\n"
      "    if tag in ('p','h1'): s.out.append(s.cur); s.cur=None\n"
      "  def handle_data(s, d):\n"
      "    if s.cur is not None: s.cur += d\n"
      "p=P(); p.feed(out); print(json.dumps(p.out))\n";
  auto run = test::run_program("/usr/bin/python3", {"-c", script, md_path, commonmark ? "cmark" : "python"});
  EXPECT_EQ(run.status, 0) << run.err;
  // ASSERT_EQ cannot be used in a function that returns a value, so the early return keeps the
  // JSON parser away from the output of a failed run.
  if (run.status != 0) return {};
  return nlohmann::json::parse(run.out).get<std::vector<std::string>>();
}

TEST(MarkdownEscape, RendersLiterally) {
  std::vector<std::string> texts = {
      "1. First things first.", "# Not a heading", "- not a list", "+ not a list either",
      "snake_case and *stars* and __bold__", "[a link](http://x) and [b]", "`code` and a \\ backslash",
      "12. Twelve", "Then 3. and more."};
  const std::string angles = "> not a quote, <b>no tags</b>";
  for (bool commonmark : {true, false}) {
    // Python-Markdown cannot escape angle brackets; CommonMark can.
    std::vector<std::string> all = texts;
    if (commonmark) all.push_back(angles);
    std::vector<Sentence> sentences;
    for (size_t i = 0; i < all.size(); ++i) sentences.push_back(sentence(all[i], double(i)));
    Transcript t = transcript(sentences);
    // The file name becomes the heading, so its underscore and asterisk need escaping too; it is
    // therefore the first entry expected.
    t.file = "a_b*c.mp3";
    test::TempDir dir;
    test::write_file(dir / "t.md", render_md(t, false));
    std::vector<std::string> expected = {"a_b*c.mp3"};
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(rendered_paragraphs((dir / "t.md").string(), commonmark), expected) << (commonmark ? "cmark" : "python");
  }
}

TEST(TimeText, ClockAndCueTimes) {
  EXPECT_EQ(clock_time(3725.678), "01:02:05.67");
  EXPECT_EQ(clock_time(0), "00:00:00.00");
  EXPECT_EQ(clock_time(-3), "00:00:00.00");
  EXPECT_EQ(clock_time(360000.5), "100:00:00.50");
  // Times a hundredth on the dot stay on it, though their product by 100 falls just short.
  struct Case {
    // The last two rows set the limit: the double just below 2.32 must still be cut to .31, so a
    // tolerance wide enough to lift it would fail.
    double seconds;
    const char* text;
  } cases[] = {{0.08 * 29, "00:00:02.32"}, {0.29, "00:00:00.29"}, {4.35, "00:00:04.35"},
               {64.24, "00:01:04.24"}, {2.3199, "00:00:02.31"}, {std::nextafter(2.32, 0.0), "00:00:02.31"}};
  for (const auto& c : cases) EXPECT_EQ(clock_time(c.seconds), c.text) << c.seconds;
  // 3725678 ms is 3600000 + 2 * 60000 + 5 * 1000 + 678. Below, negative times read as zero and
  // hours grow past two digits.
  EXPECT_EQ(cue_time(3725678, ','), "01:02:05,678");
  EXPECT_EQ(cue_time(3725678, '.'), "01:02:05.678");
  EXPECT_EQ(cue_time(5, ','), "00:00:00,005");
  EXPECT_EQ(cue_time(-20, '.'), "00:00:00.000");
  EXPECT_EQ(cue_time(360000000, '.'), "100:00:00.000");
}

}  // namespace
}  // namespace zelvor
