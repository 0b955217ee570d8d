#!/usr/bin/env python3
"""Keeps the utterances of a corpus whose transcript fits the recording.

    alignfilter.py SCORES IN OUT [--min-accuracy A] [--deviations K]

SCORES is the per-utterance file of `zento-train eval --per-utterance`
(id, speaker, frames, frame accuracy %, log-likelihood per frame, tab
separated; "failed" where the transcript could not be aligned at all) for
the corpus folder IN, scored with a model trained without IN. An
utterance is dropped when it could not be aligned, when it was not scored
(a word without pronunciation, too long, no speech frames), when its
frame accuracy is below A (default 10 %: a wrong transcript leaves the
labeler's best leaf seldom in the aligned phone; on the game's clips,
scored with a model that has not heard them, 10 % dropped 3.5 % of the
clips and kept 16.5 % of the same clips given another clip's text), or
when its
log-likelihood per frame lies more than K (default 3.5) robust standard
deviations (1.4826 times the median absolute deviation) below its
speaker's median: a pairing that forces the audio through the wrong words
aligns far worse than the speaker's other clips, whatever the speaker's
own distance from the model's voices.

OUT receives wav.scp (paths relative to OUT), text, utt2spk, utt2dur of the
kept utterances and report.tsv (per speaker: clips in, kept, hours kept,
drops per reason); each listing is written under a temporary name and
renamed, utt2dur last.
"""
import argparse
import os
import statistics
import sys


def read_pairs(path):
    pairs = {}
    order = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip():
                key, _, value = line.partition(" ")
                pairs[key] = value
                order.append(key)
    return pairs, order


def read_scores(path):
    scores = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            utt, speaker, _frames, accuracy, loglik = fields
            if accuracy == "failed":
                scores[utt] = None
            else:
                scores[utt] = (float(accuracy), float(loglik))
    return scores


def decide(utts, speakers, scores, min_accuracy, deviations):
    """Returns {utt: reason or None (kept)}."""
    by_speaker = {}
    for u in utts:
        s = scores.get(u)
        if s is not None:
            by_speaker.setdefault(speakers.get(u, ""), []).append(s[1])
    limits = {}
    for spk, values in by_speaker.items():
        median = statistics.median(values)
        mad = statistics.median(abs(v - median) for v in values)
        spread = max(1.4826 * mad, 0.5)
        limits[spk] = median - deviations * spread
    verdict = {}
    for u in utts:
        if u not in scores:
            verdict[u] = "not scored"
            continue
        s = scores[u]
        if s is None:
            verdict[u] = "not aligned"
        elif s[0] < min_accuracy:
            verdict[u] = "frame accuracy"
        elif s[1] < limits[speakers.get(u, "")]:
            verdict[u] = "alignment score"
        else:
            verdict[u] = None
    return verdict


def write_atomic(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("scores")
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--min-accuracy", type=float, default=10.0)
    ap.add_argument("--deviations", type=float, default=3.5)
    a = ap.parse_args()
    wav, order = read_pairs(os.path.join(a.input, "wav.scp"))
    text, _ = read_pairs(os.path.join(a.input, "text"))
    spk, _ = read_pairs(os.path.join(a.input, "utt2spk"))
    dur, _ = read_pairs(os.path.join(a.input, "utt2dur"))
    verdict = decide(order, spk, read_scores(a.scores), a.min_accuracy, a.deviations)
    os.makedirs(a.output, exist_ok=True)
    kept = [u for u in order if verdict[u] is None]

    def rel(u):
        p = wav[u]
        full = p if os.path.isabs(p) else os.path.join(a.input, p)
        return os.path.relpath(full, a.output)

    reasons = sorted({r for r in verdict.values() if r})
    rows = {}
    for u in order:
        r = rows.setdefault(spk.get(u, ""), {"in": 0, "kept": 0, "hours": 0.0})
        r["in"] += 1
        if verdict[u] is None:
            r["kept"] += 1
            r["hours"] += float(dur.get(u, 0)) / 3600
        else:
            r[verdict[u]] = r.get(verdict[u], 0) + 1
    report = ["speaker\tclips\tkept\thours kept\t" + "\t".join(reasons) + "\n"]
    for s in sorted(rows):
        r = rows[s]
        report.append(f"{s}\t{r['in']}\t{r['kept']}\t{r['hours']:.3f}\t"
                      + "\t".join(str(r.get(x, 0)) for x in reasons) + "\n")
    write_atomic(os.path.join(a.output, "report.tsv"), report)
    write_atomic(os.path.join(a.output, "wav.scp"), [f"{u} {rel(u)}\n" for u in kept])
    write_atomic(os.path.join(a.output, "text"), [f"{u} {text[u]}\n" for u in kept])
    write_atomic(os.path.join(a.output, "utt2spk"), [f"{u} {spk[u]}\n" for u in kept])
    write_atomic(os.path.join(a.output, "utt2dur"), [f"{u} {dur[u]}\n" for u in kept])
    hours = sum(float(dur[u]) for u in kept) / 3600
    drops = {x: sum(1 for v in verdict.values() if v == x) for x in reasons}
    sys.stderr.write(f"alignfilter: kept {len(kept)} of {len(order)} utterances, {hours:.2f} h; "
                     f"dropped {drops}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
