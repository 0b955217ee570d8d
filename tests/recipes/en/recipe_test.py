#!/usr/bin/env python3
"""Tests of the English recipe's scripts: python3 tests/recipes/en/recipe_test.py
(needs python3-numpy)."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "local"))
import drascula  # noqa: E402
import lexicon  # noqa: E402
import synth  # noqa: E402

PHONES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "phones.txt")


class LexiconTest(unittest.TestCase):
    def test_phone_strings(self):
        phone_map = lexicon.load_phone_map(PHONES)
        table = [
            (["HH", "AH0", "L", "OW1"], "hxlo"),          # CMUdict, stress removed
            (["hh", "ax", "l", "ow"], "hxlo"),            # festival's schwa
            (["b", "axr", "d"], "bRd"),
            (["pau", "s", "iy"], "si"),                   # festival's pause is no phone
            (["S", "IY1", "ZH", "ER0"], "siZR"),
            (["S", "QQ"], None),                          # unknown phone: no pronunciation
        ]
        for phones, expected in table:
            with self.subTest(phones=phones):
                self.assertEqual(lexicon.to_chars(phones, phone_map), expected)

    def test_word_filter(self):
        for word, ok in [("don't", True), ("'tis", True), ("o'brien", True), ("abc1", False), ("caf\u00e9", False),
                         ("''", False), ("a", True)]:
            with self.subTest(word=word):
                self.assertEqual(bool(lexicon.WORD_RE.match(word)), ok)


def record(text):
    raw = text.encode("cp437")
    raw += b"\0" * (-len(raw) % 4)  # zero padded to whole words, as the game's file
    return struct.pack(">I", len(raw) + 4) + raw


class DrasculaTest(unittest.TestCase):
    def test_first_long_table_is_found_and_ends_at_the_next(self):
        short = record("") + b"".join(record(f"LINE {i}") for i in range(10))
        english = [""] + [f"LINE NUMBER {i}, TOUP\u00c9!" for i in range(1, 450)]
        body = b"".join(record(t) for t in english)
        spanish = record("") + b"".join(record(f"LINEA {i}") for i in range(450))
        data = b"HEAD" + short + struct.pack(">I", 0x4E42) + body + struct.pack(">I", 0x4B1A) + spanish
        texts = drascula.english_table(data)
        self.assertEqual(texts, english)

    def test_no_table(self):
        self.assertIsNone(drascula.english_table(b"DRASCULA" + record("") + record("ONLY ONE")))


class PlanTest(unittest.TestCase):
    def setUp(self):
        words = "the quick brown fox jumps over a lazy dog again".split()
        self.prompts = [(src, " ".join(words[: 3 + i % 8]) + f" n{i}")
                        for i, src in enumerate(["fortune", "bible", "wordnet", "devil"] * 500)]

    def test_plan_is_deterministic(self):
        a = synth.make_plan("train", self.prompts, 0.5)
        b = synth.make_plan("train", list(self.prompts), 0.5)
        self.assertEqual(a, b)
        self.assertGreater(len(a), 100)

    def test_development_settings_are_never_used_in_training(self):
        train = synth.make_plan("train", self.prompts, 3.0)
        dev = synth.make_plan("dev", self.prompts[:1500], 0)
        train_settings = {r[3] for r in train}
        # festival voices differ in their processing only (checked below)
        self.assertTrue(all(r[3] not in train_settings for r in dev if "festival" not in r[3]))
        train_voices = {synth.decode(r[3]).get("voice") for r in train}
        dev_voices = {synth.decode(r[3]).get("voice") for r in dev} - {None}
        self.assertFalse(train_voices & dev_voices)
        for r in dev:  # flite and festival: speeds or pitches outside the training ranges
            s, p = synth.decode(r[3]), synth.decode(r[4])
            if s["family"].startswith("flite"):
                self.assertTrue(s["stretch"] < 0.85 or s["stretch"] > 1.2)
            elif s["family"].startswith("festival"):
                self.assertTrue(p["speed"] < 0.9 or p["speed"] > 1.15)
                self.assertGreater(abs(p["pitch"]), 300)
        self.assertTrue(all(r[1] in {"flite_slt", "flite_rms", "flite_kal16", "festival_kal", "festival_slt_hts"}
                            or r[1].startswith("espeak_") and "+" not in r[1] for r in dev))

    def test_wide_corpus_speaks_other_prompts_with_other_settings(self):
        train = synth.make_plan("train", self.prompts, 0.5)
        wide = synth.make_plan("wide", self.prompts, 0.5, frozenset(r[5] for r in train))
        dev = synth.make_plan("dev", self.prompts[:1500], 0)
        self.assertGreater(len(wide), 100)
        self.assertFalse({r[5] for r in train} & {r[5] for r in wide})
        self.assertTrue(all(r[0].startswith("tw") for r in wide))
        dev_settings = {(r[3], r[4]) for r in dev}
        self.assertFalse(any((r[3], r[4]) in dev_settings for r in wide))
        dev_voices = {synth.decode(r[3]).get("voice") for r in dev} - {None}
        self.assertFalse({synth.decode(r[3]).get("voice") for r in wide} & dev_voices)
        speeds = [synth.decode(r[4])["speed"] for r in wide]
        self.assertLess(min(speeds), 0.9)
        self.assertGreater(max(speeds), 1.15)

    def test_noise_events_and_transcripts(self):
        rows = synth.make_plan("train", self.prompts, 3.0)
        events = [r for r in rows if "event" in synth.decode(r[4])]
        self.assertTrue(0.05 < len(events) / len(rows) < 0.11)
        for r in events:
            t = synth.transcript(r)
            self.assertEqual(t.replace("<noise>", "").split(), r[5].split())
            self.assertEqual(t.count("<noise>"), 1)
        for r in rows:
            p = synth.decode(r[4])
            self.assertTrue(0.9 <= p["speed"] <= 1.15 and abs(p["pitch"]) <= 300)
            self.assertTrue(0.2 <= p["lead"] <= 0.6 and 0.2 <= p["tail"] <= 0.6)
            self.assertTrue(-12 <= p["gain_db"] <= 3 and -45 <= p["noise_db"] <= -30)


if __name__ == "__main__":
    unittest.main()
