#!/usr/bin/env python3
"""Tests of the text normaliser: python3 tests/tools/zento_text_test.py"""

import io
import os
import sys
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "zento-text"))
import zento_text  # noqa: E402

CASES = [
    # (input line, expected sentences)
    ("Hello, World!", ["hello world"]),
    ("It cost $5.50.", ["it cost five dollars and fifty cents"]),
    ("Only $1 and $2 million.", ["only one dollar and two million dollars"]),
    ("A rise of 3.5% and 100%.", ["a rise of three point five percent and one hundred percent"]),
    ("Meet at 10:30 a.m. or 7 pm.", ["meet at ten thirty a m or seven p m"]),
    ("At 9:05 or 12:00 sharp.", ["at nine oh five or twelve o'clock sharp"]),
    ("Born in 1984, died in 2005 and 1900.",
     ["born in nineteen eighty four died in two thousand five and nineteen hundred"]),
    ("The 1st, 2nd, 3rd, 12th and 21st.", ["the first second third twelfth and twenty first"]),
    ("He had 1,234,567 coins.",
     ["he had one million two hundred thirty four thousand five hundred sixty seven coins"]),
    ("Mr. and Mrs. Smith met Dr. Jones.", ["mister and missus smith met doctor jones"]),
    ("St. Paul lived on Baker St. in town.", ["saint paul lived on baker street in town"]),
    ("See No. 7 vs. no one, e.g. Bob.", ["see number seven versus no one for example bob"]),
    ("A well-known and/or odd case.", ["a well known and or odd case"]),
    ("Don't 'quote' me, O'Brien.", ["don't quote me o'brien"]),
    ("Stop. Go on!  Why? Because...", ["stop", "go on", "why", "because"]),
    ("\u201cCaf\u00e9,\u201d she said \u2014 na\u00efve.", ["cafe she said naive"]),
    ("Half: 1/2, three: 3/4; the 1960s.", ["half one half three three quarters the nineteen sixties"]),
    ("In the '70s and 80s, not 1980's 50 s.", ["in the seventies and eighties not nineteen eighties fifty s"]),
    ("The diskette(s) and item (s).", ["the diskettes and item s"]),
    ("Temperature -5 and 0.25 litres.", ["temperature minus five and zero point two five litres"]),
    ("R&D at IBM + 4x4s", ["r and d at ibm plus four x four s"]),
    ("Chapter 7 in <noise> the end", ["chapter seven in <noise> the end"]),
    ("   ", []),
    ("...!?", []),
]


class NormaliseTest(unittest.TestCase):
    def test_table(self):
        for line, expected in CASES:
            with self.subTest(line=line):
                self.assertEqual(zento_text.normalise(line), expected)

    def test_numbers(self):
        table = [(0, "zero"), (13, "thirteen"), (40, "forty"), (101, "one hundred one"),
                 (1000, "one thousand"), (2000000, "two million"),
                 (10**15, "one zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero")]
        for n, words in table:
            with self.subTest(n=n):
                self.assertEqual(" ".join(zento_text.number_words(n)), words)
        self.assertEqual(" ".join(zento_text.ordinal_words(40)), "fortieth")
        self.assertEqual(" ".join(zento_text.year_words(1905)), "nineteen oh five")

    def test_output_is_plain_lower_case_ascii(self):
        line = "\u00bfQu\u00e9? \u00a3300 in 1066 \u2013 Wow\u2026 50% #1 A+ 'tis"
        for sentence in zento_text.normalise(line):
            for word in sentence.split():
                self.assertRegex(word, r"^([a-z0-9']+|<[a-z]+>)$")
                self.assertFalse(word.startswith("'") or word.endswith("'"))

    def test_deterministic_and_idempotent(self):
        for line, _ in CASES:
            first = zento_text.normalise(line)
            self.assertEqual(first, zento_text.normalise(line))
            again = [s for part in first for s in zento_text.normalise(part)]
            self.assertEqual(again, first)

    def test_command_filters_and_ids(self):
        def run(argv, text):
            out = io.StringIO()
            stdin = sys.stdin
            sys.stdin = io.StringIO(text)
            try:
                with redirect_stdout(out):
                    zento_text.main(argv)
            finally:
                sys.stdin = stdin
            return out.getvalue()

        text = "One two. One two three four. A b c d e f g.\n"
        self.assertEqual(run(["--min-words", "3", "--max-words", "5"], text), "one two three four\n")
        self.assertEqual(run(["--ids"], "utt1 Dr. Who? Yes.\nutt2\n"), "utt1 doctor who yes\nutt2\n")


if __name__ == "__main__":
    unittest.main()
