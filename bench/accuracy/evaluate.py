"""Scores one recogniser's hypotheses with both scorers and writes the
report files of the run."""

from __future__ import annotations

import dataclasses
import json
import os
import sys

import measure
import scoring
from corpus import Corpus, Normaliser


def _counts_dict(c: scoring.Counts) -> dict:
    d = dataclasses.asdict(c)
    d.update(errors=c.errors, wer=round(c.wer, 2), ser=round(c.ser, 2))
    return d


def evaluate(corpus: Corpus, hyps: dict[str, str], usage: measure.Usage, out: str,
             label: str, normaliser: Normaliser, extra: dict | None = None,
             unscored_seconds: float = 0.0) -> dict:
    """Scores hyps (raw text per utterance) against the corpus transcripts.

    Writes into out: ref.trn, hyp.trn, sclite.txt (sclite's raw summary and
    alignments), alignments.txt (the own scorer's) and result.json. Returns
    the result record. unscored_seconds: audio that the recogniser processed
    besides the corpus (a warm-up file); it counts in the real-time factor.
    A disagreement of the two scorers is printed and
    recorded, never hidden.
    """
    os.makedirs(out, exist_ok=True)
    refs = {u.utt: normaliser.words(u.text) for u in corpus.utterances}
    hyp_words = {u.utt: normaliser.words(hyps.get(u.utt, "")) for u in corpus.utterances}
    utt2spk = corpus.utt2spk()
    own = scoring.score(refs, hyp_words, utt2spk)

    ids = scoring.trn_ids(list(refs), utt2spk)
    ref_trn, hyp_trn = os.path.join(out, "ref.trn"), os.path.join(out, "hyp.trn")
    scoring.write_trn(ref_trn, refs, ids)
    scoring.write_trn(hyp_trn, hyp_words, ids)
    with open(os.path.join(out, "alignments.txt"), "w", encoding="utf-8") as a:
        for utt in sorted(refs):
            c = own.utterances[utt]
            a.write(f"{utt} ({ids[utt]}) S={c.substitutions} D={c.deletions} I={c.insertions}\n")
            a.write(scoring.format_alignment(refs[utt], hyp_words[utt]) + "\n\n")

    disagreements = []
    sclite_total = None
    try:
        sclite_total, sclite_speakers = scoring.run_sclite(
            ref_trn, hyp_trn, os.path.join(out, "sclite.txt"))
        if sclite_total.totals() != own.total.totals():
            disagreements.append(f"totals: sclite {sclite_total.totals()} own {own.total.totals()}")
        if utt2spk:
            # sclite prints speaker names in lower case.
            by_name = {name.lower(): c for name, c in sclite_speakers.items()}
            for speaker, counts in own.speakers.items():
                theirs = by_name.get(scoring.trn_speaker(speaker).lower())
                if theirs is None or theirs.totals() != counts.totals():
                    disagreements.append(
                        f"speaker {speaker}: sclite {theirs.totals() if theirs else None} "
                        f"own {counts.totals()}")
    except (OSError, ValueError) as error:  # sclite missing or failed
        disagreements.append(f"sclite did not score: {error}")
    for line in disagreements:
        sys.stderr.write(f"{label}: SCORERS DISAGREE: {line}\n")

    audio = corpus.seconds + unscored_seconds
    result = {
        "label": label,
        "corpus": corpus.folder,
        "utterances": len(corpus.utterances),
        "audio_seconds": round(corpus.seconds, 3),
        "unscored_seconds": round(unscored_seconds, 3),
        "command": usage.command,
        "wall_seconds": round(usage.wall_seconds, 3),
        "cpu_seconds": round(usage.cpu_seconds, 3),
        "rtf_cpu": round(usage.cpu_seconds / audio, 4),
        "rtf_wall": round(usage.wall_seconds / audio, 4),
        "peak_rss_mb": round(usage.peak_rss_mb, 1),
        "own": _counts_dict(own.total),
        "sclite": _counts_dict(sclite_total) if sclite_total else None,
        "scorers_agree": not disagreements,
        "disagreements": disagreements,
        "speakers": {s: _counts_dict(c) for s, c in sorted(own.speakers.items())},
    }
    if extra:
        result.update(extra)
    with open(os.path.join(out, "result.json"), "w", encoding="utf-8") as j:
        json.dump(result, j, indent=1)
        j.write("\n")
    return result


def table(results: list[dict]) -> str:
    """A markdown table of results, one line per run and per speaker."""
    lines = ["| run | speaker | utts | words | WER % | sub | del | ins | SER % "
             "| RTF cpu | RTF wall | peak RSS MB | scorers |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for r in results:
        o = r["own"]
        agree = "agree" if r["scorers_agree"] else "DISAGREE"
        lines.append(f"| {r['label']} | all | {o['sentences']} | {o['words']} | {o['wer']:.2f} "
                     f"| {o['substitutions']} | {o['deletions']} | {o['insertions']} "
                     f"| {o['ser']:.1f} | {r['rtf_cpu']:.4f} | {r['rtf_wall']:.4f} "
                     f"| {r['peak_rss_mb']:.0f} | {agree} |")
        for speaker, s in r["speakers"].items():
            lines.append(f"| {r['label']} | {speaker} | {s['sentences']} | {s['words']} "
                         f"| {s['wer']:.2f} | {s['substitutions']} | {s['deletions']} "
                         f"| {s['insertions']} | {s['ser']:.1f} | | | | |")
    return "\n".join(lines)


def report(results: list[dict], out: str) -> int:
    """Prints the table of the runs and writes it to OUT/summary.md; the exit
    code of a harness command: 0, or 3 when the scorers disagree on a run."""
    text = table(results)
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as summary:
        summary.write(text + "\n")
    print(text)
    return 0 if all(r["scorers_agree"] for r in results) else 3
