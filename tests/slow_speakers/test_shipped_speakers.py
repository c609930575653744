"""The shipped speaker model on held-out conversations (sentences and voices never trained on),
through the whole program: who said each recognised word, how many speakers it names, and
whether the engine's int8 arithmetic gives the words the speakers its float reference gives."""
import json
import os
import sys
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tools", "train_speakers"))
import evaluate  # noqa: E402

MODEL = os.path.join(TOP, "models", "zelvor-demo-speakers.zvm")
RECOGNIZER = os.path.join(TOP, "models", "zelvor-demo-en.zvm")
CONVERSATIONS = os.path.join(os.path.dirname(__file__), "conversations.json")
# The shipped file measured on these 12 conversations: 93.5 % of the recognised words given
# their speaker, the right number of speakers named in 10 of 12, the engine and its float
# reference giving the same speaker to all the words (see its card). The bounds leave room
# for one conversation's worth of change and no more.
MIN_WORDS_RIGHT = 0.84
MIN_COUNT_RIGHT = 9 / 12
MIN_WORD_AGREEMENT = 0.95
# Six more that begin after 2 to 11 s of silence, as recordings do: the shipped file names the
# right count in 5 of 6 with an error rate of 8.0 % on the frames; a file trained only on
# conversations that begin at once named the right count in 2 and erred on 51 % of them.
LEAD_IN = os.path.join(os.path.dirname(__file__), "conversations-lead-in.json")
MIN_LEAD_IN_COUNT_RIGHT = 4 / 6
MAX_LEAD_IN_ERROR = 0.20


def scored(path):
    with open(path) as f:
        scripts = json.load(f)
    rows, total = evaluate.evaluate(
        MODEL, scripts, os.environ["ZELVOR_CLI"], os.environ["ZELVOR_ENGINE_SPEAKERS"], RECOGNIZER,
        say=lambda line: print(line, file=sys.stderr))
    print(json.dumps(total, indent=1), file=sys.stderr)
    return rows, total


class ShippedSpeakers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows, cls.total = scored(CONVERSATIONS)

    def test_words_go_to_their_speaker(self):
        self.assertGreaterEqual(self.total["words_right"], MIN_WORDS_RIGHT)

    def test_the_number_of_speakers_is_right(self):
        self.assertGreaterEqual(self.total["count_named"], MIN_COUNT_RIGHT)

    def test_engine_agrees_with_its_float_reference(self):
        self.assertGreaterEqual(self.total["word_agreement"], MIN_WORD_AGREEMENT)

    def test_every_conversation_has_words(self):
        for r in self.rows:
            with self.subTest(r["name"]):
                self.assertGreater(r["aligned"], 0.8 * r["ref_words"])


class AfterASilence(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows, cls.total = scored(LEAD_IN)

    def test_the_number_of_speakers_is_right(self):
        self.assertGreaterEqual(self.total["count_named"], MIN_LEAD_IN_COUNT_RIGHT)

    def test_the_frames_go_to_their_speakers(self):
        self.assertLessEqual(self.total["der_engine"], MAX_LEAD_IN_ERROR)


if __name__ == "__main__":
    unittest.main()
