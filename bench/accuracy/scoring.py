"""Word error scoring: the harness' own aligner, trn files and NIST sclite.

The aligner uses sclite's default weights (correct 0, substitution 4,
insertion 3, deletion 3) so that both scorers choose alignments of the same
cost; where several alignments share the lowest cost the aligner prefers,
walking back from the end, a correct word or a substitution, then an
insertion, then a deletion, which is the choice sclite makes.
"""

from __future__ import annotations

import dataclasses
import os
import re
import shutil
import subprocess

SUBSTITUTION_COST = 4
INSERTION_COST = 3
DELETION_COST = 3

CORRECT = "C"
SUBSTITUTION = "S"
DELETION = "D"
INSERTION = "I"


def align(ref: list[str], hyp: list[str]) -> list[tuple[str, str | None, str | None]]:
    """The cheapest alignment of two word lists.

    Returns (operation, reference word, hypothesis word) in order; the
    reference word is None for an insertion, the hypothesis word None for a
    deletion.
    """
    rows, cols = len(ref) + 1, len(hyp) + 1
    cost = [[0] * cols for _ in range(rows)]
    for i in range(1, rows):
        cost[i][0] = i * DELETION_COST
    for j in range(1, cols):
        cost[0][j] = j * INSERTION_COST
    for i in range(1, rows):
        above, row = cost[i - 1], cost[i]
        word = ref[i - 1]
        for j in range(1, cols):
            diagonal = above[j - 1] + (0 if word == hyp[j - 1] else SUBSTITUTION_COST)
            row[j] = min(diagonal, above[j] + DELETION_COST, row[j - 1] + INSERTION_COST)
    ops = []
    i, j = len(ref), len(hyp)
    while i > 0 or j > 0:
        here = cost[i][j]
        if i > 0 and j > 0:
            same = ref[i - 1] == hyp[j - 1]
            step = 0 if same else SUBSTITUTION_COST
            if here == cost[i - 1][j - 1] + step:
                ops.append((CORRECT if same else SUBSTITUTION, ref[i - 1], hyp[j - 1]))
                i, j = i - 1, j - 1
                continue
        if j > 0 and here == cost[i][j - 1] + INSERTION_COST:
            ops.append((INSERTION, None, hyp[j - 1]))
            j -= 1
            continue
        ops.append((DELETION, ref[i - 1], None))
        i -= 1
    ops.reverse()
    return ops


@dataclasses.dataclass
class Counts:
    """Error counts over a set of sentences."""

    sentences: int = 0
    words: int = 0
    correct: int = 0
    substitutions: int = 0
    deletions: int = 0
    insertions: int = 0
    sentence_errors: int = 0

    @property
    def errors(self) -> int:
        return self.substitutions + self.deletions + self.insertions

    def rate(self, value: int) -> float:
        """value as a percentage of the reference words (0 without words)."""
        return 100.0 * value / self.words if self.words else 0.0

    @property
    def wer(self) -> float:
        return self.rate(self.errors)

    @property
    def ser(self) -> float:
        return 100.0 * self.sentence_errors / self.sentences if self.sentences else 0.0

    def add(self, other: "Counts") -> None:
        for field in dataclasses.fields(self):
            setattr(self, field.name, getattr(self, field.name) + getattr(other, field.name))

    def totals(self) -> tuple[int, int, int, int, int, int, int]:
        """The figures that both scorers must agree on."""
        return (self.sentences, self.words, self.correct, self.substitutions,
                self.deletions, self.insertions, self.sentence_errors)


def count(ref: list[str], hyp: list[str]) -> Counts:
    """The counts of one sentence."""
    ops = align(ref, hyp)
    result = Counts(sentences=1, words=len(ref))
    for op, _, _ in ops:
        if op == CORRECT:
            result.correct += 1
        elif op == SUBSTITUTION:
            result.substitutions += 1
        elif op == DELETION:
            result.deletions += 1
        else:
            result.insertions += 1
    result.sentence_errors = 1 if result.errors else 0
    return result


@dataclasses.dataclass
class Score:
    """Totals, counts per speaker and per utterance."""

    total: Counts
    speakers: dict[str, Counts]
    utterances: dict[str, Counts]


def score(refs: dict[str, list[str]], hyps: dict[str, list[str]],
          utt2spk: dict[str, str] | None = None) -> Score:
    """Scores every reference utterance; a missing hypothesis is empty."""
    total = Counts()
    speakers: dict[str, Counts] = {}
    utterances: dict[str, Counts] = {}
    for utt in sorted(refs):
        counts = count(refs[utt], hyps.get(utt, []))
        utterances[utt] = counts
        total.add(counts)
        if utt2spk is not None:
            speakers.setdefault(utt2spk.get(utt, "unknown"), Counts()).add(counts)
    return Score(total, speakers, utterances)


def format_alignment(ref: list[str], hyp: list[str]) -> str:
    """Three lines: reference, hypothesis and the operations, in columns."""
    top, bottom, marks = [], [], []
    for op, r, h in align(ref, hyp):
        r = r if r is not None else "*" * len(h or "")
        h = h if h is not None else "*" * len(r)
        width = max(len(r), len(h), 1)
        top.append(r.ljust(width))
        bottom.append(h.ljust(width))
        marks.append(("" if op == CORRECT else op).ljust(width))
    return "REF: " + " ".join(top) + "\nHYP: " + " ".join(bottom) + "\nOPS: " + " ".join(marks)


# ---------------------------------------------------------------- sclite

_UNSAFE = re.compile(r"[^A-Za-z0-9.]")


def trn_speaker(speaker: str) -> str:
    """A speaker name that sclite's spu_id reading keeps whole."""
    return _UNSAFE.sub(".", speaker) or "unknown"


def write_trn(path: str, words: dict[str, list[str]], ids: dict[str, str]) -> None:
    """One line per utterance: the words, then (id); ids from trn_ids."""
    with open(path, "w", encoding="utf-8") as out:
        for utt in sorted(ids):
            out.write(" ".join(words.get(utt, [])) + " (" + ids[utt] + ")\n")


def trn_ids(utts: list[str], utt2spk: dict[str, str] | None) -> dict[str, str]:
    """Ids of the form speaker-number for sclite's spu_id reading."""
    ids = {}
    for number, utt in enumerate(sorted(utts), 1):
        speaker = trn_speaker(utt2spk.get(utt, "unknown")) if utt2spk else "all"
        ids[utt] = f"{speaker}-{number:06d}"
    return ids


def find_sclite() -> str | None:
    """The sclite executable: on the PATH or in sctk's private folder."""
    found = shutil.which("sclite")
    if found:
        return found
    packaged = "/usr/lib/sctk/bin/sclite"
    return packaged if os.access(packaged, os.X_OK) else None


_SUMMARY_ROW = re.compile(
    r"^\s*\|\s*(\S[^|]*?)\s*\|\s*(\d+)\s+(\d+)\s*\|\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\|")


def parse_rsum(text: str) -> tuple[Counts, dict[str, Counts]]:
    """Totals and speaker rows of sclite's raw summary ("-o rsum")."""
    total = None
    speakers = {}
    for line in text.splitlines():
        match = _SUMMARY_ROW.match(line)
        if not match:
            continue
        name = match.group(1)
        n = [int(match.group(k)) for k in range(2, 10)]
        counts = Counts(sentences=n[0], words=n[1], correct=n[2], substitutions=n[3],
                        deletions=n[4], insertions=n[5], sentence_errors=n[7])
        if counts.errors != n[6]:
            raise ValueError(f"sclite row {name!r}: errors {n[6]} are not S+D+I")
        if name in ("Sum", "Sum/Avg"):
            total = counts
        elif name not in ("Mean", "S.D.", "Median", "SPKR"):
            speakers[name] = counts
    if total is None:
        raise ValueError("no Sum row in sclite's raw summary")
    return total, speakers


def run_sclite(ref_trn: str, hyp_trn: str, report: str | None = None,
               sclite: str | None = None) -> tuple[Counts, dict[str, Counts]]:
    """Scores two trn files with sclite; the raw summary and the alignments
    go into report when given."""
    sclite = sclite or find_sclite()
    if not sclite:
        raise FileNotFoundError("sclite not found (Debian package sctk; bench/install.sh)")
    command = [sclite, "-r", ref_trn, "trn", "-h", hyp_trn, "trn", "-i", "spu_id"]
    rsum = subprocess.run(command + ["-o", "rsum", "stdout"], check=True,
                          capture_output=True, text=True).stdout
    if report:
        pra = subprocess.run(command + ["-o", "pra", "stdout"], check=True,
                             capture_output=True, text=True).stdout
        with open(report, "w", encoding="utf-8") as out:
            out.write(rsum)
            out.write(pra)
    return parse_rsum(rsum)
