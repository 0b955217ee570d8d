#!/usr/bin/env python3
"""Tests of the piper corpus planner of the English recipe:
python3 tests/recipes/en/piper_test.py (needs python3-numpy; no voice is
downloaded and no synthesis runs)."""

import os
import sys
import tempfile
import unittest
import wave
from collections import Counter

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "local"))
import piper  # noqa: E402  (recipes/en/local/piper.py)


def config(speakers, noise_scale=0.667, noise_w=0.8):
    c = {"num_speakers": speakers, "inference": {"noise_scale": noise_scale, "length_scale": 1, "noise_w": noise_w}}
    if speakers > 1:
        c["speaker_id_map"] = {f"s{900 + i}": i for i in range(speakers)}
    return c


VOICES = {
    "en_US-libritts_r-medium": config(120),
    "en_GB-vctk-medium": config(20),
    "en_US-arctic-medium": config(4),
    "en_US-ljspeech-medium": config(1, noise_w=0.333),
    "en_GB-cori-high": config(1),
    "en_US-john-medium": config(1),  # kept apart: must never be chosen
}
WORDS = "the quick brown fox jumps over a lazy dog while seven wise owls watch".split()
PROMPTS = [(["fortune", "bible", "wordnet", "devil"][i % 4], " ".join(WORDS[(i * 7) % 5:(i * 7) % 5 + 3 + i % 9]))
           for i in range(3000)]


def planned_seconds(rows):
    per = Counter()
    for r in rows:
        per[r[1]] += piper.estimate_seconds(r[5], piper.decode(r[4]))
    return per


class PlanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.train = piper.make_plan("train", PROMPTS, VOICES, hours=2.0)
        cls.dev = piper.make_plan("dev", PROMPTS[:200], VOICES)
        cls.held = {piper.speaker_name(s) for s in piper.held_out(VOICES)}

    def test_held_out_speakers(self):
        per_voice = Counter(s[0] for s in piper.held_out(VOICES))
        self.assertEqual(per_voice, {"en_US-libritts_r-medium": 30, "en_GB-vctk-medium": 6, "en_US-arctic-medium": 2,
                                     "en_GB-cori-high": 1})
        train_spk = {r[1] for r in self.train}
        self.assertFalse(train_spk & self.held)
        self.assertNotIn("en_GB-cori-high", {r[2] for r in self.train})
        # development: only held-out speakers, every prompt once, round-robin
        self.assertEqual([r[5] for r in self.dev], [s for _, s in PROMPTS[:200]])
        counts = Counter(r[1] for r in self.dev)
        self.assertEqual(set(counts), self.held)
        self.assertLessEqual(max(counts.values()) - min(counts.values()), 1)
        # every other speaker trains
        self.assertEqual(len(train_spk), 120 + 20 + 4 + 1 - 38)

    def test_held_out_set_is_fixed(self):
        # another voice coming or going leaves the held-out speakers of the rest alone
        fewer = {n: c for n, c in VOICES.items() if n != "en_GB-vctk-medium"}
        self.assertEqual({s for s in piper.held_out(VOICES) if s[0] != "en_GB-vctk-medium"}, set(piper.held_out(fewer)))

    def test_kept_apart_voice_never_used(self):
        for rows in (self.train, self.dev):
            self.assertNotIn("en_US-john-medium", {r[2] for r in rows})
        only = {"en_US-john-medium": config(1), "en_US-ljspeech-medium": config(1)}
        self.assertEqual({r[2] for r in piper.make_plan("train", PROMPTS, only, hours=0.1)}, {"en_US-ljspeech-medium"})
        with self.assertRaises(SystemExit):
            piper.fetch_voices(["en_US-ljspeech-medium", "en_US-john-medium"], tempfile.gettempdir())

    def test_hours_spread_evenly(self):
        total = sum(planned_seconds(self.train).values())
        self.assertAlmostEqual(total / 3600, 2.0, delta=0.01)
        per = planned_seconds(self.train)
        longest = max(piper.estimate_seconds(r[5], piper.decode(r[4])) for r in self.train)
        self.assertEqual(len(per), 107)
        self.assertLessEqual(max(per.values()) - min(per.values()), longest)

    def test_plan_is_deterministic(self):
        again = piper.make_plan("train", PROMPTS, dict(reversed(list(VOICES.items()))), hours=2.0)
        self.assertEqual(again, self.train)
        shorter = piper.make_plan("train", PROMPTS, VOICES, hours=1.0)
        self.assertEqual(shorter, self.train[:len(shorter)])
        self.assertEqual(len({r[0] for r in self.train}), len(self.train))

    def test_processing_ranges(self):
        for r in self.train + self.dev:
            p, inference = piper.decode(r[4]), VOICES[r[2]]["inference"]
            with self.subTest(utt=r[0]):
                self.assertTrue(0.85 <= p["length_scale"] <= 1.2)
                self.assertTrue(0.7 <= p["noise_scale"] / inference["noise_scale"] <= 1.3)
                self.assertTrue(0.7 <= p["noise_w"] / inference["noise_w"] <= 1.3)
                self.assertTrue(0.15 <= p["lead"] <= 0.5 and 0.15 <= p["tail"] <= 0.5)
                self.assertTrue(-45 <= p["noise_db"] <= -30 and -12 <= p["gain_db"] <= 3)
                label = r[1][len(f"piper_{r[2]}_"):]
                self.assertEqual(int(r[3]), VOICES[r[2]].get("speaker_id_map", {"0": 0})[label])

    def test_speaker_ids(self):
        spks = piper.speakers_of("en_GB-vctk-medium", VOICES["en_GB-vctk-medium"])
        self.assertEqual([s[2] for s in spks], list(range(20)))
        self.assertEqual(piper.speaker_name(spks[3]), "piper_en_GB-vctk-medium_s903")
        self.assertEqual(piper.speakers_of("en_GB-cori-high", VOICES["en_GB-cori-high"]), [("en_GB-cori-high", "0", 0)])


class HubTest(unittest.TestCase):
    def test_voice_files(self):
        for name, model in [("en_US-libritts_r-medium", "en/en_US/libritts_r/medium/en_US-libritts_r-medium.onnx"),
                            ("en_GB-northern_english_male-medium",
                             "en/en_GB/northern_english_male/medium/en_GB-northern_english_male-medium.onnx"),
                            ("en_GB-cori-high", "en/en_GB/cori/high/en_GB-cori-high.onnx")]:
            with self.subTest(name=name):
                self.assertEqual(piper.voice_files(name), (model, model + ".json"))

    def test_only_refusals_leave_a_voice_out(self):
        class Response:
            def __init__(self, status):
                self.status_code = status

        def failure(status):
            inner = RuntimeError("http")
            inner.response = Response(status)
            try:
                try:
                    raise inner
                except RuntimeError as e:
                    raise LookupError("not in the cache") from e
            except LookupError as outer:
                return outer

        for status, expected in [(404, 404), (403, 403), (500, None), (None, None)]:
            with self.subTest(status=status):
                self.assertEqual(piper.refused(failure(status)), expected)
        self.assertIsNone(piper.refused(ConnectionError("down")))


class OutputTest(unittest.TestCase):
    def test_finish_levels(self):
        t = np.arange(16000) / 16000
        speech = 0.8 * np.sin(2 * np.pi * 220 * t)
        p = {"lead": 0.3, "tail": 0.2, "noise": "pink", "noise_db": -40.0, "gain_db": 3.0, "seed": 5}
        pcm = piper.finish(speech, p).astype(np.float64)
        self.assertEqual(len(pcm), int(0.3 * 16000) + 16000 + int(0.2 * 16000))
        self.assertLessEqual(np.max(np.abs(pcm)), 0.95 * 32767 + 1)
        lead = pcm[: int(0.3 * 16000)]
        body = pcm[int(0.3 * 16000): int(0.3 * 16000) + 16000]
        ratio_db = 20 * np.log10(np.sqrt(np.mean(lead ** 2)) / np.sqrt(np.mean(body ** 2)))
        self.assertAlmostEqual(ratio_db, -40.0, delta=2.0)

    def test_resumable_listings(self):
        rows = piper.make_plan("dev", PROMPTS[:3], VOICES)
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "wav"))

            def put(uid, seconds):
                with wave.open(os.path.join(d, "wav", uid + ".wav"), "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(16000)
                    w.writeframes(b"\0\0" * int(seconds * 16000))

            def no_voice(name):
                raise AssertionError("a wave that exists is synthesised again")

            put(rows[0][0], 1.5)
            put(rows[1][0], 0.5)
            self.assertEqual(piper.render(rows[0], d, no_voice), (rows[0][0], None))
            self.assertEqual(piper.write_listings(d, rows), 1)
            self.assertEqual(sorted(os.listdir(d)), ["wav"])
            put(rows[2][0], 2.0)
            self.assertEqual(piper.write_listings(d, rows), 0)
            self.assertEqual(sorted(os.listdir(d)), ["text", "utt2dur", "utt2spk", "wav", "wav.scp"])
            with open(os.path.join(d, "wav.scp")) as f:
                self.assertEqual(f.read().split("\n")[0], f"{rows[0][0]} wav/{rows[0][0]}.wav")
            with open(os.path.join(d, "text")) as f:
                self.assertEqual(f.read().splitlines(), [f"{r[0]} {r[5]}" for r in rows])
            with open(os.path.join(d, "utt2spk")) as f:
                self.assertEqual(f.read().splitlines(), [f"{r[0]} {r[1]}" for r in rows])
            with open(os.path.join(d, "utt2dur")) as f:
                self.assertEqual([line.split()[1] for line in f], ["1.500", "0.500", "2.000"])


if __name__ == "__main__":
    unittest.main()
