#!/usr/bin/env python3
"""Tests of the alignment-score filter: python3 tests/recipes/en/alignfilter_test.py"""

import os
import subprocess
import sys
import tempfile
import unittest

LOCAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "local")
sys.path.insert(0, LOCAL)
import alignfilter  # noqa: E402


class DecideTest(unittest.TestCase):
    def test_reasons(self):
        # Speaker a aligns around 60, speaker b (a voice far from the model)
        # around 40: each is judged against its own median.
        scores = {f"a{i}": (50.0, 60.0 + 0.3 * (i % 5)) for i in range(20)}
        scores.update({f"b{i}": (40.0, 40.0 + 0.3 * (i % 5)) for i in range(20)})
        scores["a_wrong"] = (30.0, 45.0)     # far below a's median
        scores["b_low"] = (10.0, 41.0)       # frame accuracy too low
        scores["a_fail"] = None
        utts = list(scores) + ["a_unscored"]
        speakers = {u: u[0] for u in utts}
        verdict = alignfilter.decide(utts, speakers, scores, 15.0, 3.5)
        self.assertEqual(verdict["a_wrong"], "alignment score")
        self.assertEqual(verdict["b_low"], "frame accuracy")
        self.assertEqual(verdict["a_fail"], "not aligned")
        self.assertEqual(verdict["a_unscored"], "not scored")
        # b's clips at 40 are kept although they lie below a's wrong pairing.
        self.assertTrue(all(verdict[f"b{i}"] is None for i in range(20)))
        self.assertTrue(all(verdict[f"a{i}"] is None for i in range(20)))

    def test_command_writes_the_kept_listing(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in"), os.path.join(d, "out")
            os.makedirs(os.path.join(src, "wav"))
            utts = [f"s_{i}" for i in range(12)]
            for name, value in (("wav.scp", lambda u: f"wav/{u}.wav"), ("text", lambda u: "hello there"),
                                ("utt2spk", lambda u: "s"), ("utt2dur", lambda u: "1.5")):
                with open(os.path.join(src, name), "w") as f:
                    f.writelines(f"{u} {value(u)}\n" for u in utts)
            with open(os.path.join(d, "scores"), "w") as f:
                for i, u in enumerate(utts):
                    f.write(f"{u}\ts\t100\t" + ("failed\tfailed\n" if i == 3 else f"60\t{50 + i % 3}\n"))
            subprocess.run([sys.executable, os.path.join(LOCAL, "alignfilter.py"), os.path.join(d, "scores"),
                            src, out], check=True, capture_output=True)
            with open(os.path.join(out, "wav.scp")) as f:
                rows = [line.split() for line in f]
            self.assertEqual([r[0] for r in rows], [u for i, u in enumerate(utts) if i != 3])
            # Paths still reach the waves from the new folder.
            self.assertEqual(os.path.normpath(os.path.join(out, rows[0][1])),
                             os.path.normpath(os.path.join(src, "wav", "s_0.wav")))
            with open(os.path.join(out, "report.tsv")) as f:
                report = f.read().splitlines()
            self.assertEqual(report[1].split("\t")[:3], ["s", "12", "11"])


if __name__ == "__main__":
    unittest.main()
