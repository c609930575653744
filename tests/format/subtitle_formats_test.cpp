#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../support/program_run.h"
#include "../support/temp_dir.h"
#include "format/formats.h"
#include "transcript_fixture.h"

namespace zelvor {
namespace {

using test::sentence;
using test::transcript;

// The second caption's start, 3725678 ms, is 1 h 2 min 5.678 s. SRT writes a comma before the
// milliseconds, leaves the text as it is and ignores the speaker. WebVTT writes a dot, escapes &,
// < and > in both text and name, and puts the name in a voice tag at the start of the cue, not on
// its second line.
TEST(SubtitleFormats, CueLayout) {
  std::vector<Caption> captions = {{"Hello there.", false, 0, 500, 1500, 0},
                                   {"A & B <i>\nsecond line", true, 2, 3725678, 3727000, 2}};
  EXPECT_EQ(render_srt(captions),
            "1\n00:00:00,500 --> 00:00:01,500\nHello there.\n\n"
            "2\n01:02:05,678 --> 01:02:07,000\nA & B <i>\nsecond line\n\n");
  Transcript t = test::with_speakers(transcript({}), {"", "Bo & <Cy>"});
  EXPECT_EQ(render_vtt(t, captions),
            "WEBVTT\n\n"
            "1\n00:00:00.500 --> 00:00:01.500\nHello there.\n\n"
            "2\n01:02:05.678 --> 01:02:07.000\n<v Bo &amp; &lt;Cy&gt;>A &amp; B &lt;i&gt;\nsecond line\n\n");
  captions[1].speaker = 1;  // a blank name gives the default
  EXPECT_NE(render_vtt(t, captions).find("<v Speaker 1>A"), std::string::npos);
}

// How many cues ffmpeg reads from a subtitle file.
int cues_read_by_ffmpeg(const std::filesystem::path& file, std::string* error) {
  // Converting to ASS on standard output turns each cue into one line that starts with
  // "Dialogue:". The search includes the newline before it, so the same word inside a cue's text
  // is not counted.
  auto run = test::run_program("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", file.string(), "-f", "ass", "-"});
  *error = run.err;
  // No caption count can equal -1, so a failed run fails the comparison and its error text is
  // shown.
  if (run.status != 0) return -1;
  int cues = 0;
  for (size_t at = 0; (at = run.out.find("\nDialogue:", at)) != std::string::npos; ++at) ++cues;
  return cues;
}

TEST(SubtitleFormats, FfmpegReadsThem) {
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Sentences start every 4 s from 3590, so the fourth, at 3602, is already past the hour. The
  // speaker changes with every sentence, which guarantees at least one caption for each of the 40;
  // the texts hold & and < to try the escaping.
  std::vector<Sentence> sentences;
  for (int i = 0; i < 40; ++i)
    sentences.push_back(sentence("Sentence number " + std::to_string(i) + " has a few & more <words> in it.",
                                 3590 + i * 4.0, 1 + i % 3));
  Transcript t = test::with_speakers(transcript(sentences, 3800), {"Ann"});
  CaptionList built = build_captions(t);
  ASSERT_EQ(built.error, "");
  ASSERT_GE(built.captions.size(), 40u);
  EXPECT_NE(built.captions[0].text.find('\n'), std::string::npos);  // two-line cues too
  test::TempDir dir;
  for (const char* format : {"srt", "vtt"}) {
    auto path = dir / (std::string("out.") + format);
    test::write_file(path, render_transcript(format, t, false).text);
    std::string error;
    // The captions are counted against the same transcript's list, so a cue that ffmpeg drops,
    // merges or splits shows up as a different number.
    EXPECT_EQ(cues_read_by_ffmpeg(path, &error), int(built.captions.size())) << format << ": " << error;
  }
}

TEST(Captions, FromTheTranscript) {
  // Labels at every change of speaker, the given name or "Speaker n"; a change ends a caption.
  Transcript t = test::with_speakers(
      transcript({sentence("Hello there.", 0, 1), sentence("Hi.", 1, 2), sentence("Bye now.", 3, 1)}), {"Ann"});
  CaptionList built = build_captions(t);
  ASSERT_EQ(built.captions.size(), 3u);
  EXPECT_EQ(built.captions[0].text, "Ann: Hello there.");
  EXPECT_EQ(built.captions[1].text, "Speaker 2: Hi.");
  EXPECT_EQ(built.captions[2].text, "Ann: Bye now.");
  EXPECT_TRUE(built.captions[1].has_speaker);
  EXPECT_EQ(built.captions[1].speaker, 2u);
  // "Hello there." holds words 0 and 1, so the next caption starts at word 2.
  EXPECT_EQ(built.captions[1].first_word, 2u);
  EXPECT_EQ(built.captions[0].start, 0);
  EXPECT_EQ(built.captions[1].start, 1000);

  // One speaker is labelled only when the transcript asks for it.
  Transcript one = test::with_speakers(transcript({sentence("Just me.", 0, 1)}));
  EXPECT_EQ(build_captions(one).captions[0].text, "Speaker 1: Just me.");
  one.label_one_speaker = false;
  EXPECT_EQ(build_captions(one).captions[0].text, "Just me.");
  // Without a label the caption carries no speaker at all, even though the sentence has one.
  EXPECT_FALSE(build_captions(one).captions[0].has_speaker);

  // A pause in mid-sentence ends the caption with an ellipsis.
  Transcript paused = transcript({sentence("and then", 0), sentence("we left.", 2)});
  // The first two words are over long before the next sentence at 2 s, so the silence is more than
  // the full second that counts as a pause.
  CaptionList p = build_captions(paused);
  ASSERT_EQ(p.captions.size(), 2u);
  EXPECT_EQ(p.captions[0].text, "and then\u2026");
  EXPECT_EQ(build_captions(transcript({})).captions.size(), 0u);
}

TEST(Captions, TimesInMilliseconds) {
  Transcript t = transcript({sentence("Hi.", -0.5, 0, 0.3)}, 0.4);
  CaptionList built = build_captions(t);
  ASSERT_EQ(built.captions.size(), 1u);
  EXPECT_EQ(built.captions[0].start, 0);  // a negative start reads as 0
  EXPECT_EQ(built.captions[0].end, 400);  // never past the end of the file
  // A word at 64.24 s is shown from 64,240 ms, not 64,239 (64.24 x 1000 falls just short).
  EXPECT_EQ(milliseconds(64.24), 64240);
  EXPECT_EQ(milliseconds(std::nextafter(64.24, 0.0)), 64239);
  EXPECT_EQ(milliseconds(1.0004), 1000);
}

}  // namespace
}  // namespace zelvor
