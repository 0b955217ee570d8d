#!/usr/bin/env python3
"""Tests of the harness' own scorer, and of its agreement with sclite.

    python3 -m unittest discover -s bench/accuracy -p 'test_*.py'
"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scoring  # noqa: E402

# (reference, hypothesis, (correct, substitutions, deletions, insertions))
ALIGNMENT_CASES = [
    ("", "", (0, 0, 0, 0)),
    ("a b c", "a b c", (3, 0, 0, 0)),
    ("a b c", "", (0, 0, 3, 0)),
    ("", "a b", (0, 0, 0, 2)),
    ("a b c", "a x c", (2, 1, 0, 0)),
    ("a b c d", "a c d e", (3, 0, 1, 1)),
    ("a b c d", "b c d e", (3, 0, 1, 1)),
    ("a b", "x y z", (0, 2, 0, 1)),
    ("the cat sat", "the cat sat on", (3, 0, 0, 1)),
    ("a a a", "a", (1, 0, 2, 0)),
    # Equal cost 18: three substitutions and two insertions (sclite's
    # choice) or two deletions and four insertions.
    ("b b d c a d", "c c b a b a d d", (3, 3, 0, 2)),
    # Equal cost 22: sclite prefers an insertion to a deletion walking back.
    ("d a a d a d c b", "b c c d a a b c", (3, 4, 1, 1)),
]


class AlignmentTest(unittest.TestCase):
    def test_counts(self):
        for ref, hyp, expected in ALIGNMENT_CASES:
            with self.subTest(ref=ref, hyp=hyp):
                c = scoring.count(ref.split(), hyp.split())
                self.assertEqual((c.correct, c.substitutions, c.deletions, c.insertions), expected)
                self.assertEqual(c.words, len(ref.split()))
                self.assertEqual(c.sentence_errors, 1 if sum(expected[1:]) else 0)

    def test_alignment_reproduces_both_sides(self):
        for ref, hyp, _ in ALIGNMENT_CASES:
            with self.subTest(ref=ref, hyp=hyp):
                ops = scoring.align(ref.split(), hyp.split())
                self.assertEqual([r for _, r, _ in ops if r is not None], ref.split())
                self.assertEqual([h for _, _, h in ops if h is not None], hyp.split())

    def test_score_sums_speakers_and_treats_missing_hypotheses_as_empty(self):
        refs = {"u1": ["a", "b"], "u2": ["c"], "u3": ["d", "e"]}
        hyps = {"u1": ["a", "b"], "u3": ["d", "x", "y"]}
        s = scoring.score(refs, hyps, {"u1": "s1", "u2": "s1", "u3": "s2"})
        self.assertEqual(s.total.totals(), (3, 5, 3, 1, 1, 1, 2))
        self.assertEqual(s.speakers["s1"].totals(), (2, 3, 2, 0, 1, 0, 1))
        self.assertEqual(s.speakers["s2"].totals(), (1, 2, 1, 1, 0, 1, 1))
        self.assertAlmostEqual(s.total.wer, 60.0)
        self.assertAlmostEqual(s.total.ser, 200.0 / 3)

    def test_trn_ids_keep_speakers_whole(self):
        ids = scoring.trn_ids(["x", "y"], {"x": "en-kal_1", "y": "b"})
        self.assertEqual(ids, {"x": "en.kal.1-000001", "y": "b-000002"})

    def test_parse_rsum_reads_sum_and_speaker_rows(self):
        text = """
        | SPKR | # Snt # Wrd | Corr    Sub    Del    Ins    Err  S.Err |
        |------+-------------+-----------------------------------------|
        | spk1 |    2      7 |    3      0      4      1      5      2 |
        | Sum  |    3     10 |    6      0      4      2      6      3 |
        | Mean |  1.5    5.0 |  3.0    0.0    2.0    1.0    3.0    1.5 |
        """
        total, speakers = scoring.parse_rsum(text)
        self.assertEqual(total.totals(), (3, 10, 6, 0, 4, 2, 3))
        self.assertEqual(list(speakers), ["spk1"])
        with self.assertRaises(ValueError):
            scoring.parse_rsum("no table here")


@unittest.skipUnless(scoring.find_sclite(), "sclite (Debian package sctk) not installed")
class ScliteAgreementTest(unittest.TestCase):
    def test_random_sentences_give_the_same_totals_as_sclite(self):
        rng = random.Random(7)
        refs, hyps, speakers = {}, {}, {}
        for n in range(2000):
            vocabulary = "abcdef"[: rng.randint(2, 6)]
            utt = f"u{n}"
            refs[utt] = [rng.choice(vocabulary) for _ in range(rng.randint(0, 9))]
            hyps[utt] = [rng.choice(vocabulary) for _ in range(rng.randint(0, 9))]
            speakers[utt] = f"s{n % 3}"
        own = scoring.score(refs, hyps, speakers)
        ids = scoring.trn_ids(list(refs), speakers)
        with tempfile.TemporaryDirectory() as folder:
            ref, hyp = os.path.join(folder, "ref.trn"), os.path.join(folder, "hyp.trn")
            scoring.write_trn(ref, refs, ids)
            scoring.write_trn(hyp, hyps, ids)
            total, by_speaker = scoring.run_sclite(ref, hyp)
        self.assertEqual(total.totals(), own.total.totals())
        self.assertEqual({k: v.totals() for k, v in by_speaker.items()},
                         {k: v.totals() for k, v in own.speakers.items()})


if __name__ == "__main__":
    unittest.main()
