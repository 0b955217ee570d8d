#!/usr/bin/env python3
"""Tests of the lexicon conversion for PocketSphinx.

    python3 -m unittest discover -s bench/peers -p 'test_*.py'
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dictionary  # noqa: E402

PHONES = "#\tSIL\t(silence)\n~\tNSN\t(non-speech)\nx\tAH\thut\ne\tEY\tate\nk\tK\tkey\n@\tAE\tat\nt\tT\ttea\n"
ARPA = """\\data\\
ngram 1=5
ngram 2=1

\\1-grams:
-99 <s> -0.5
-1.0 </s>
-1.0 a -0.3
-1.0 cat
-1.0 zebra

\\2-grams:
-0.2 a cat
\\end\\
"""
# (word, one-character phones), in file order.
LEXICON = [
    ("a", "x"),
    ("a", "e"),
    ("cat", "k@t#"),  # the trailing silence is not a phone of the word
    ("dog", "kxt"),  # not in the language model
    ("zebra", "zx"),  # 'z' is not in the phone table
    ("<noise>", "~"),
]


class ConvertTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.phones = self._write("phones.txt", PHONES)
        self.arpa = self._write("lm.arpa", ARPA)
        self.lexicon = self._write("lexicon.txt", "".join(f"{w}\t{p}\n" for w, p in LEXICON))

    def _write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def test_arpa_words_are_the_unigrams(self):
        self.assertEqual(dictionary.arpa_words(self.arpa), {"<s>", "</s>", "a", "cat", "zebra"})

    def test_converts_the_language_model_words(self):
        out = os.path.join(self.folder.name, "out.dic")
        stats = dictionary.convert(self.lexicon, self.phones, out,
                                   dictionary.arpa_words(self.arpa))
        with open(out, encoding="utf-8") as dic:
            self.assertEqual(dic.read().splitlines(), ["a AH", "a(2) EY", "cat K AE T"])
        self.assertEqual(stats["words"], 2)
        self.assertEqual(stats["pronunciations"], 3)
        self.assertEqual(stats["unknown_phone"], 1)
        self.assertEqual(stats["not_in_lm"], 1)
        self.assertEqual(stats["lm_words_without_pronunciation"], 1)  # zebra

    def test_without_a_word_list_keeps_every_word(self):
        out = os.path.join(self.folder.name, "all.dic")
        stats = dictionary.convert(self.lexicon, self.phones, out)
        self.assertEqual(stats["words"], 3)


if __name__ == "__main__":
    unittest.main()
