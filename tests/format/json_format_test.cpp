/*
 * Pins the JSON output: how seconds and strings are spelt, which keys are null or left out, and
 * the exact layout. Values are checked by parsing the rendered text with nlohmann's reader, and
 * raw text is compared where spelling, key order or line breaks matter. Each test builds a
 * transcript with the fixture's helpers and changes its fields before rendering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "format/formats.h"
#include "format/json_text.h"
#include "transcript_fixture.h"

namespace zelvor {
namespace {

using nlohmann::json;
using test::sentence;
using test::transcript;

TEST(JsonText, Seconds) {
  // Seconds are cut to milliseconds toward zero, not rounded: 12.345678 gives 12.345, and -0.0004
  // gives "0" without a sign. NaN and infinity become null, as JSON has no number for them. The
  // nextafter row limits the correction for 64.24: the very next double toward zero must still be
  // cut to 64.239.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {1.0004, "1"}, {2.5, "2.5"}, {0, "0"}, {-0.0, "0"}, {-0.0004, "0"}, {0.0015, "0.001"},
      {12.345678, "12.345"}, {-1.5, "-1.5"}, {86400, "86400"}, {NAN, "null"}, {INFINITY, "null"},
      // A millisecond on the dot stays on it, though the product by 1000 falls just short.
      {64.24, "64.24"}, {0.08 * 803, "64.24"}, {-64.24, "-64.24"}, {std::nextafter(64.24, 0.0), "64.239"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_seconds(c.seconds), c.text) << c.seconds;
  // Whole milliseconds stay exact.
  for (int64_t ms : {1001, 1003, 999999, 3725678}) {
    // An exact comparison: the text read back must give the same double as the division.
    EXPECT_EQ(json::parse(json_seconds_from_ms(ms)).get<double>(), double(ms) / 1000) << ms;
  }
  EXPECT_EQ(json_seconds_from_ms(1001), "1.001");
  EXPECT_EQ(json_seconds_from_ms(0), "0");
}

TEST(JsonText, Strings) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("say \"hi\" \\ now"), "\"say \\\"hi\\\" \\\\ now\"");
  EXPECT_EQ(json_string(std::string("\b\t\n\f\r\x01\x1f", 7)), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\"");
  // UTF-8 beyond ASCII and the slash pass through unescaped.
  EXPECT_EQ(json_string("caf\xc3\xa9 \xe2\x80\xa6 /"), "\"caf\xc3\xa9 \xe2\x80\xa6 /\"");
  // The length is given because a C string would end at the zero byte and leave nothing to escape.
  EXPECT_EQ(json_string(std::string("\0", 1)), "\"\\u0000\"");
}

TEST(JsonFormat, HoldsWhatTheTranscriptHeld) {
  // The second speaker's name is blank, so the output falls back to "Speaker 2" in the list and in
  // the captions.
  Transcript t = test::with_speakers(
      transcript({sentence("Hello \"there\".", 1.0004, 1), sentence("Yes.", 2.5, 2), sentence("And you?", 4, 1)}),
      {"Ann", "  "});
  t.file = "a\tb.mp3";
  // Each entry holds start, end, word count and retries. The rest is derived: the gap is 3.5 - 3 =
  // 0.5 and null for the last chunk, first_word is the sum of the counts before it, and "retried"
  // is left out when it is 0.
  t.chunks = {{0, 3, 3, 0}, {3.5, 6, 3, 2}};
  json doc = json::parse(render_transcript("json", t, false).text);
  EXPECT_EQ(doc["format"], "zelvor/1");
  EXPECT_EQ(doc["file"], "a\tb.mp3");
  EXPECT_EQ(doc["duration"], 60);
  EXPECT_EQ(doc["model"], "parakeet-tdt-0.6b-v2");
  EXPECT_EQ(doc["language"], "en");
  EXPECT_EQ(doc["diarizer"], "nemotron-3-diarization");
  EXPECT_EQ(doc["speakers"], json::parse(R"([{"id": 1, "name": "Ann"}, {"id": 2, "name": "Speaker 2"}])"));

  ASSERT_EQ(doc["segments"].size(), 3u);
  EXPECT_EQ(doc["segments"][0]["text"], "Hello \"there\".");
  EXPECT_EQ(doc["segments"][0]["start"], 1);
  EXPECT_EQ(doc["segments"][0]["speaker"], 1);
  EXPECT_EQ(doc["segments"][1]["start"], 2.5);
  EXPECT_EQ(doc["segments"][1]["speaker"], 2);
  // The fixture's words last 0.3 s each, so the second starts at 1.3004 and ends at 1.6004; both
  // are cut to the millisecond.
  EXPECT_EQ(doc["segments"][0]["words"][1], json::parse(R"({"word": "\"there\".", "start": 1.3, "end": 1.6})"));

  ASSERT_GE(doc["captions"].size(), 2u);
  std::string all;
  for (const auto& c : doc["captions"]) {
    EXPECT_TRUE(c.contains("speaker"));
    // Joining the lines with one space keeps the check independent of where captions break. What
    // counts is that a name comes before each change of speaker.
    for (const auto& line : c["lines"]) all += line.get<std::string>() + " ";
  }
  EXPECT_EQ(all, "Ann: Hello \"there\". Speaker 2: Yes. Ann: And you? ");

  ASSERT_EQ(doc["chunks"].size(), 2u);
  EXPECT_EQ(doc["chunks"][0], json::parse(R"({"start": 0, "end": 3, "gap": 0.5, "first_word": 0, "words": 3})"));
  EXPECT_EQ(doc["chunks"][1],
            json::parse(R"({"start": 3.5, "end": 6, "gap": null, "first_word": 3, "words": 3, "retried": 2})"));
}

TEST(JsonFormat, SpeakersBlock) {
  // Speakers were looked for and none found: the list is there but empty, unlike `off` below,
  // where the keys are missing.
  Transcript none_found = test::with_speakers(transcript({sentence("Hi.", 0)}));
  none_found.model = "";
  std::string text = render_json(none_found, {});
  EXPECT_NE(text.find("  \"model\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"language\": null,\n  \"diarizer\": \"nemotron-3-diarization\",\n  \"speakers\": [],\n"),
            std::string::npos)
      << text;

  Transcript off = transcript({sentence("Hi.", 0)});
  // A diarizer's name alone must not bring the speaker keys into the output.
  off.diarizer = "ignored without speakers";
  json doc = json::parse(render_json(off, {}));
  EXPECT_FALSE(doc.contains("diarizer"));
  EXPECT_FALSE(doc.contains("speakers"));
  EXPECT_FALSE(doc.contains("chunks"));
  EXPECT_FALSE(doc["segments"][0].contains("speaker"));
}

TEST(JsonFormat, LayoutOfEntries) {
  Transcript t = transcript({sentence("Hi there.", 0.5)}, 2);
  t.chunks = {{0, 2, 2, 0}};
  // Compared as text because parsing would hide the order of keys and the line breaks. The caption
  // stays until 1.5, past the last word's end at 1.1.
  EXPECT_EQ(render_transcript("json", t, false).text,
            "{\n"
            "  \"format\": \"zelvor/1\",\n"
            "  \"file\": \"talk.mp3\",\n"
            "  \"duration\": 2,\n"
            "  \"model\": \"parakeet-tdt-0.6b-v2\",\n"
            "  \"language\": \"en\",\n"
            "  \"segments\": [\n"
            "    {\"start\": 0.5, \"end\": 1.1, \"text\": \"Hi there.\", \"words\": [\n"
            "      {\"word\": \"Hi\", \"start\": 0.5, \"end\": 0.8},\n"
            "      {\"word\": \"there.\", \"start\": 0.8, \"end\": 1.1}\n"
            "    ]}\n"
            "  ],\n"
            "  \"captions\": [\n"
            "    {\"start\": 0.5, \"end\": 1.5, \"lines\": [\"Hi there.\"]}\n"
            "  ],\n"
            "  \"chunks\": [\n"
            "    {\"start\": 0, \"end\": 2, \"gap\": null, \"first_word\": 0, \"words\": 2}\n"
            "  ]\n"
            "}\n");
}

TEST(JsonFormat, LanguageOfTheWholeTranscript) {
  Transcript t = transcript({sentence("Nous avons vu que les enfants sont dans la maison avec le chat.", 0)});
  t.model = "parakeet-tdt-0.6b-v3";
  // This model's language is judged from the words; thirteen are enough here, while the four below
  // give null rather than a guess.
  EXPECT_EQ(json::parse(render_json(t, {}))["language"], "fr");
  t.sentences = {sentence("Bonjour tout le monde.", 0)};  // too few words to tell
  EXPECT_TRUE(json::parse(render_json(t, {}))["language"].is_null());
  t.model = "parakeet-tdt-0.6b-v2";  // the English-only model needs no guessing
  // The text is still the French one, so "en" can only come from the model.
  EXPECT_EQ(json::parse(render_json(t, {}))["language"], "en");
}

}  // namespace
}  // namespace zelvor
