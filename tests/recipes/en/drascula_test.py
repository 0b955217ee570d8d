#!/usr/bin/env python3
"""Tests of the drascula corpus script's characters: python3 tests/recipes/en/drascula_test.py
(needs python3-numpy; the run on a made-up game needs sox)."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "..", "recipes", "en", "local", "drascula.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import drascula  # noqa: E402


def record(text):
    raw = text.encode("cp437")
    raw += b"\0" * (-len(raw) % 4)
    return struct.pack(">I", len(raw) + 4) + raw


def game_data(groups):
    """A drascula.dat-shaped file: header, language count 2, then per group a line
    count and, for each language, a byte length and the table."""
    out = b"DRASCULA\x06" + struct.pack(">H", 3) + b"\0\1\0\2\0\3\0\4\0\5\0\6" + struct.pack(">H", 2)
    for lines in groups:
        out += struct.pack(">H", len(lines))
        for lang in (lines, [t.lower() + " X" if t else "" for t in lines]):
            block = b"".join(record(t) for t in lang)
            out += struct.pack(">H", len(block)) + block
    return out


WORDS = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa".split()


def lines(seed, n, fewest=1):
    """An empty line 0, then n lines of fewest to 12 words."""
    rng = np.random.default_rng(seed)
    return [""] + [" ".join(rng.choice(WORDS, rng.integers(fewest, 13))).upper() + "." for _ in range(n)]


HERO = lines(0, 420)


class TablesTest(unittest.TestCase):
    def test_every_group_english_table_in_order(self):
        groups = [HERO, lines(1, 30), lines(2, 12), ["PRESS A KEY", "SPEECH ONLY"]]
        tables = drascula.english_tables(game_data(groups))
        self.assertEqual(tables, groups)
        self.assertEqual(drascula.english_table(game_data(groups)), HERO)
        # a prefix may speak the tables after the hero's that start with an empty line
        self.assertEqual(drascula.character_tables(tables), {1: groups[1], 2: groups[2]})

    def test_walk_stops_at_a_group_that_does_not_fit(self):
        data = game_data([HERO, lines(1, 30), lines(2, 12)])
        cut = data[:-5]  # the last group's second language runs past the end
        self.assertEqual(drascula.english_tables(cut), [HERO, lines(1, 30)])


def seconds_for(table, clips, base, rng, noise=0.15):
    return {n: 0.07 * len(table[n - base]) * (1 + noise * rng.standard_normal()) + 0.3 for n in clips}


class PairingTest(unittest.TestCase):
    def test_each_prefix_finds_its_table_and_base(self):
        tables = {1: lines(1, 40), 2: lines(2, 30), 3: lines(3, 25), 4: lines(4, 20)}
        rng = np.random.default_rng(5)
        seconds = {
            "D": seconds_for(tables[3], range(1, 26), 0, rng),       # clip N says line N
            "VB": seconds_for(tables[1], range(2, 41), 1, rng),      # clip N says line N - 1
            "I": seconds_for(tables[4], [1, 2, 3, 5, 8, 9, 11, 12, 14, 15, 18, 20], 0, rng),
            "S": {n: float(rng.uniform(0.5, 4)) for n in range(1, 16)},  # no table of its own
            "F": seconds_for(tables[2], range(1, 4), 0, rng),        # too few clips to check
        }
        got = drascula.pair_prefixes(tables, seconds)
        for prefix, table, base in [("D", 3, 0), ("VB", 1, 1), ("I", 4, 0), ("S", None, None), ("F", None, None)]:
            with self.subTest(prefix=prefix):
                self.assertEqual(got[prefix][0], table)
                if table is not None:
                    self.assertEqual(got[prefix][1], base)
                    self.assertGreater(got[prefix][2], 0.8)
        self.assertLess(got["S"][2], drascula.MIN_R)

    def test_two_prefixes_on_one_table_keep_the_better(self):
        tables = {1: lines(1, 40), 2: lines(2, 30)}
        rng = np.random.default_rng(6)
        seconds = {"L": seconds_for(tables[1], range(1, 41), 0, rng, 0.05),
                   "P": seconds_for(tables[1], range(1, 41), 0, rng, 0.6)}
        got = drascula.pair_prefixes(tables, seconds)
        self.assertEqual(got["L"][0], 1)
        self.assertIsNone(got["P"][0])


class PlanTest(unittest.TestCase):
    def test_split_voices_and_equal_texts(self):
        d = [""] * 84
        d[1], d[2], d[60], d[70] = "HEY IGOR!", "Shared line, friend.", "HI BLIND MAN.", "HI THERE FOREIGNER"
        d[83] = "BLA, BLA."
        bj = ["", "I AM BILLIE JEAN", "NO."]
        vb = ["", "SHARED LINE FRIEND", "GO AWAY.", "HI BLIND MAN"]
        hero = ["", "NO!", "HELLO THERE"]
        tables = [hero, d, bj, vb]
        clips = {"D": {n: f"D{n}" for n in (1, 2, 40, 60, 70, 83)}, "BJ": {1: "BJ1", 2: "BJ2"},
                 "VB": {1: "VB1", 2: "VB2", 3: "VB3"}}
        pairing = {"D": (1, 0, 0.9, 10, 0.1), "BJ": (2, 0, 0.9, 10, 0.1), "VB": (3, 0, 0.9, 10, 0.1)}
        rows = drascula.plan_characters(tables, clips, pairing, {"no", "hello there"})
        where = {(p, n): (voice, w) for p, n, voice, _, w in rows}
        self.assertEqual(where, {
            ("D", 1): ("drascula", "dev"),
            ("D", 2): ("drascula", "dev"),
            ("D", 40): ("drascula", "no line"),
            ("D", 60): ("hero", "train"),                          # the hero's line in Drascula's table
            ("D", 70): ("blind", "train"),
            ("D", 83): ("trunk", "voice of one clip"),
            ("BJ", 1): ("billiejean", "dev"),
            ("BJ", 2): ("billiejean", "text in training"),        # the hero says "NO!"
            ("VB", 1): ("vonbraun", "text of a development clip"),  # D2's text once normalised
            ("VB", 2): ("vonbraun", "train"),
            ("VB", 3): ("vonbraun", "train"),                      # equal to D60's, a training clip
        })
        self.assertEqual({(p, n): s for p, n, _, s, _ in rows}[("VB", 1)], "shared line friend")

    def test_refused_prefix_keeps_nothing(self):
        clips = {"S": {1: "S1", 2: "S2"}}
        rows = drascula.plan_characters([[""], ["", "A", "B"]], clips, {"S": (None, 0, 0.3, 12, 0.2)}, set())
        self.assertEqual([w for *_, w in rows], ["pairing refused"] * 2)


def raw_clip(seconds, rng):
    """8-bit unsigned 11025 Hz: a noisy tone of the given length between short silences."""
    n = int(seconds * 11025)
    t = np.arange(n) / 11025
    x = 0.5 * np.sin(2 * np.pi * 180 * t) * (1 + 0.3 * rng.standard_normal(n))
    x = np.concatenate([np.zeros(2000), np.clip(x, -0.99, 0.99), np.zeros(2000)])
    return np.round(x * 127 + 128).astype(np.uint8).tobytes()


@unittest.skipUnless(shutil.which("sox"), "needs sox")
class RunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.game = os.path.join(self.tmp, "game")
        os.makedirs(self.game)
        rng = np.random.default_rng(7)
        hero = lines(10, 420, 4)  # 4 words or more: no text shared by chance
        d, bj, ig, vb, t = (lines(s, n, 4) for s, n in [(11, 20), (12, 15), (13, 15), (14, 20), (15, 15)])
        vb[5] = d[3].lower() + "!"  # a training clip saying a development text
        tables = [hero, d, lines(16, 5), bj, lines(17, 5), ig, lines(18, 5), lines(19, 5), t, vb,
                  ["PRESS A KEY"]]
        with open(os.path.join(self.game, "drascula.dat"), "wb") as f:
            f.write(game_data(tables))
        for prefix, table, n in [("", hero, 15), ("D", d, 20), ("BJ", bj, 15), ("I", ig, 15), ("VB", vb, 20),
                                 ("T", t, 15)]:
            for i in range(1, n + 1):
                with open(os.path.join(self.game, f"{prefix}{i}.ALS"), "wb") as f:
                    f.write(raw_clip(len(table[i]) / 14.0, rng))
        self.lexicon = os.path.join(self.tmp, "lexicon.txt")
        with open(self.lexicon, "w") as f:
            f.write("".join(f"{w}\t{w[:3]}\n" for w in WORDS))
        self.corpus = os.path.join(self.tmp, "corpus", "train")
        os.makedirs(self.corpus)
        self.tables = tables

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_script(self):
        subprocess.run([sys.executable, SCRIPT, self.corpus, self.lexicon, "--game", self.game], check=True,
                       capture_output=True)

    def listing(self, folder, name):
        with open(os.path.join(folder, name)) as f:
            return dict(line.rstrip("\n").split(" ", 1) for line in f)

    def test_run_rerun_and_hero_marker(self):
        with open(os.path.join(self.corpus, "text"), "w") as f:
            f.write("tts0001 some synthetic prompt\n")
        with open(os.path.join(self.corpus, ".drascula"), "w") as f:
            f.write("0\n")  # the hero's step done earlier: the characters are still added
        self.run_script()
        dev = os.path.join(self.tmp, "corpus", "drascula-dev")
        dev_spk = self.listing(dev, "utt2spk")
        train_spk = self.listing(self.corpus, "utt2spk")
        self.assertEqual(set(dev_spk.values()), {"drascula_drascula", "drascula_billiejean", "drascula_igor"})
        self.assertEqual(len(dev_spk), 50)
        self.assertEqual(set(train_spk.values()), {"drascula_vonbraun", "drascula_bartender"})
        self.assertNotIn("dsvb005", train_spk)  # says D3's text
        self.assertEqual(len(train_spk), 34)
        self.assertIn("tts0001", self.listing(self.corpus, "text"))
        self.assertEqual(self.listing(dev, "wav.scp")["dsd003"], "wav/dsd003.wav")
        self.assertEqual(self.listing(dev, "text")["dsd003"],
                         drascula.zento_text.normalise_words(self.tables[1][3]))
        with wave.open(os.path.join(dev, "wav", "dsd003.wav")) as w:
            self.assertEqual((w.getframerate(), w.getsampwidth(), w.getnchannels()), (16000, 2, 1))
            # 0.3 s kept at each end of the tone, of the 2000 samples of silence
            seconds = w.getnframes() / 16000
        self.assertAlmostEqual(seconds, len(self.tables[1][3]) / 14.0 + 2 * 2000 / 11025, delta=0.02)
        self.assertAlmostEqual(float(self.listing(dev, "utt2dur")["dsd003"]), seconds, places=3)
        self.assertTrue(os.path.exists(os.path.join(self.corpus, ".drascula-all")))
        before = {n: self.listing(self.corpus, n) for n in drascula.LISTINGS}
        os.remove(os.path.join(self.corpus, ".drascula-all"))  # a rerun adds nothing twice
        self.run_script()
        self.assertEqual({n: self.listing(self.corpus, n) for n in drascula.LISTINGS}, before)


if __name__ == "__main__":
    unittest.main()
