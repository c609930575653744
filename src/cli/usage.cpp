/*
 * Holds the command's help and version texts as constants. The returned views point at string
 * literals, which last for the whole program, so callers have nothing to free.
 */
#include "cli/usage.h"

namespace zelvor {

std::string_view usage_text() {
  // The raw string starts right after its opening parenthesis, so no blank line is printed first,
  // and its last line end is part of the text. Quotes and parentheses can be used freely inside,
  // but a closing parenthesis directly followed by a double quote would end the literal early.
  // Columns are aligned with spaces, which are printed as they stand.
  static constexpr std::string_view text =
      R"(usage: zelvor-cli [options] FILE...        transcribe
       zelvor-cli bench [options] PATH...  time a transcription
       zelvor-cli models                   list the models, here and in use
       zelvor-cli download [--cpu] [--to DIR] MODEL
                                           download a model
FILE is audio or video; one goes to stdout, several each beside its file.
PATH is a file or a folder of them.

  -m, --model MODEL   name (see zelvor-cli models) or .zvm file
                      (default: the app's)
  -f, --format F      txt, md, srt, vtt or json (txt); or --txt, --md, ...
      --times         each sentence's start time, in txt and md
      --speakers      who said what: each turn named, Speaker 1 and on
      --diarizer FILE the diarizer's .zvm for --speakers (and says it)
  -o, --output PATH   write to PATH; with several files, into folder PATH
  -t, --threads N     threads (default: one per core)
      --cpu           on a Mac, the CPU instead of the Neural Engine; with
                      download, the model for any CPU
      --to DIR        with download, into DIR, apart from the app's models
                      (which the app may delete: Tessaly keeps its own)
  -q, --quiet         no progress

bench takes -m, -t, -q, --cpu and:
      --json          results as JSON, with each transcript's SHA-256
      --ref DIR       score each against DIR/NAME.txt (word error rate and
                      character edits)
)";
  return text;
}

std::string_view version_text() { return "zelvor-cli 0.9.8"; }

}  // namespace zelvor
