#!/usr/bin/env python3
"""Tests of the English letter-to-sound rule learner:
python3 tests/recipes/en/g2p_learn_test.py"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "recipes", "en", "g2p"))
import learn  # noqa: E402


def decide(rules, word, pos):
    """The first rule of the decision list (deepest first) whose contexts fit."""
    for left, right, out, _ in sorted(rules, key=lambda r: -(len(r[0]) + len(r[1]))):
        if word[:pos].endswith(left) and word[pos + 1:].startswith(right):
            return out
    return None


class LearnTest(unittest.TestCase):
    def test_alignment_spreads_phones_over_letters(self):
        logp = {c: {} for c in learn.LETTERS}
        logp["x"] = {"ks": -0.1}
        logp["h"] = {"": -0.1}
        self.assertEqual(learn.viterbi("box", "baks", logp, 2.0), ["b", "a", "ks"])
        self.assertEqual(learn.viterbi("ah", "a", logp, 2.0), ["a", ""])
        self.assertIsNone(learn.viterbi("a", "abc", logp, 2.0))

    def test_tree_finds_the_contexts_that_decide(self):
        # c is s before e and i, k elsewhere; the word end is "$".
        words = ["#CAT$", "#CUT$", "#COT$", "#CEL$", "#CIT$", "#ACE$", "#ICE$", "#ARC$", "#TIC$"]
        instances = []
        for w in words:
            for i, ch in enumerate(w):
                if ch == "C":
                    instances.append(learn.Instance(w, i, "s" if w[i + 1] in "EI" else "k"))
        rules = []
        learn.grow(instances, "", "", None, rules, 1, 1)
        for inst in instances:
            self.assertEqual(decide(rules, inst.word, inst.pos), inst.out, inst.word)
        self.assertEqual(rules[0][:3], ("", "", "k"))  # the default comes first, shallowest

    def test_quote_protects_reserved_tokens(self):
        self.assertEqual(learn.quote(""), '""')
        self.assertEqual(learn.quote("->"), '"->"')
        self.assertEqual(learn.quote("a;b"), '"a;b"')
        self.assertEqual(learn.quote("<x>"), '"<x>"')
        self.assertEqual(learn.quote("AB$"), "AB$")

    def test_rules_stage_writes_the_two_passes_and_is_resumable(self):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "align.txt"), "w") as f:
                f.write("cat\tk @ t\ncent\ts E n t\nace\te s -\n")
            out = os.path.join(work, "en.rules")
            learn.learn_rules(work, out, 1, 1)
            with open(out) as f:
                text = f.read()
            self.assertIn("pass F\n<lower> -> <last> / _ p\n<lower> -> <upper>\n", text)
            self.assertIn("pass I\n$ -> 0\n", text)
            self.assertIn("C -> k / _ A\n", text)  # more specific than the default s
            self.assertLess(text.index("C -> k / _ A\n"), text.index("C -> s\n"))
            self.assertIn("E -> 0 / _ $\n", text)
            learn.learn_rules(work, out, 5, 5)  # output exists: skipped
            with open(out) as f:
                self.assertEqual(f.read(), text)


if __name__ == "__main__":
    unittest.main()
