#!/usr/bin/env python3
"""Word graph figures from the outputs of bench/graphs/evaluate.sh.

    figures.py --corpus DIR --work DIR --set FILE --zento PATH

Reads in WORK: first-n1.txt (the set itself), first.json (the copy that
keeps several final hypotheses) with its word graphs in wgr/, rescored.txt
(--rescore) and confidence.ctm (--confidence). Prints and writes
figures.json and figures.md into WORK:

- word error rates (the harness' own scorer) of the first-best results,
  of the trigram-rescored results, and the oracle word error rate of the
  graphs (the fewest errors of any path through the graphs of an
  utterance, the graphs of its results joined in order);
- graph density: word arcs (arcs with a vocabulary word, not null arcs or
  the sentence boundary) per reference word;
- the normalised cross entropy (NCE) of the confidences and sclite's word
  error rate, from sclite's summary of the ctm against an stm reference.

The graphs are read through "zento graph --format text --set SET", so that
the word texts are the set's own.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "accuracy"))

import corpus as corpora  # noqa: E402
import scoring  # noqa: E402


def stem(path: str) -> str:
    name = os.path.basename(path)
    return name.rsplit(".", 1)[0] if "." in name else name


def text_hyps(path: str) -> dict[str, list[str]]:
    """Words per input stem from the text output (the results joined)."""
    words: dict[str, list[str]] = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4 or fields[0] == "nbest":
                continue
            words.setdefault(stem(fields[0]), []).extend(fields[3].split())
    return words


def json_hyps(path: str) -> dict[str, list[str]]:
    words: dict[str, list[str]] = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if not line.strip():
                continue
            record = json.loads(line)
            if record.get("type") == "partial":
                continue
            words.setdefault(stem(record["file"]), []).extend(
                w["word"] for w in record.get("words", []))
    return words


def read_graph(zento: str, set_file: str, path: str) -> tuple[int, list[tuple[int, int, str]]]:
    """Node count and arcs (start, end, word text or "" for a null arc)."""
    out = subprocess.run([zento, "graph", "--format", "text", "--set", set_file, path],
                         check=True, capture_output=True, text=True).stdout
    nodes = 0
    arcs = []
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "nodes":
            nodes = int(fields[1])
        elif fields[0] == "arc":
            word = fields[4]
            arcs.append((int(fields[2]), int(fields[3]), "" if word == "-" else word))
    return nodes, arcs


def oracle(graphs: list[tuple[int, list[tuple[int, int, list[str]]]]], ref: list[str]) -> int:
    """The fewest errors (substitutions, deletions, insertions) of any path
    through the graphs, one after the other, against ref."""
    big = 10 ** 9
    n = len(ref)
    carried = [j for j in range(n + 1)]  # before any graph: deletions only
    for nodes, arcs in graphs:
        cost = [[big] * (n + 1) for _ in range(nodes)]
        cost[0] = carried[:]
        by_start: dict[int, list[tuple[int, list[str]]]] = {}
        for start, end, tokens in arcs:
            if end <= start:
                raise ValueError("an arc that does not go forward")
            by_start.setdefault(start, []).append((end, tokens))
        for u in range(nodes):
            row = cost[u]
            for j in range(n):  # deletions of reference words at this node
                if row[j] + 1 < row[j + 1]:
                    row[j + 1] = row[j] + 1
            for end, tokens in by_start.get(u, []):
                current = row
                for token in tokens:
                    following = [big] * (n + 1)
                    for j in range(n + 1):
                        c = current[j]
                        if c >= big:
                            continue
                        if c + 1 < following[j]:
                            following[j] = c + 1  # insertion
                        if j < n:
                            step = c + (0 if ref[j] == token else 1)
                            if step < following[j + 1]:
                                following[j + 1] = step
                    for j in range(n):  # deletions after the token
                        if following[j] + 1 < following[j + 1]:
                            following[j + 1] = following[j] + 1
                    current = following
                target = cost[end]
                for j in range(n + 1):
                    if current[j] < target[j]:
                        target[j] = current[j]
        carried = cost[nodes - 1]
    return carried[n]


def sclite_nce(ctm: str, stm: str, sclite: str) -> tuple[float, float, str]:
    """NCE and word error rate of sclite's summary report."""
    report = subprocess.run([sclite, "-h", ctm, "ctm", "-r", stm, "stm", "-o", "sum", "stdout"],
                            check=True, capture_output=True, text=True).stdout
    header = None
    for line in report.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None and any("NCE" in c for c in cells):
            header = " ".join(cells).split()
            continue
        if header is not None and cells and cells[0].startswith("Sum/Avg"):
            values = " ".join(cells[1:]).split()
            names = header[header.index("Corr"):] if "Corr" in header else header
            table = dict(zip(names, values[-len(names):]))
            return float(table["NCE"]), float(table["Err"]), report
    raise ValueError("no NCE in sclite's summary:\n" + report)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--set", required=True, help="the set the graphs were made with")
    parser.add_argument("--zento", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    corpus = corpora.read_corpus(args.corpus)
    normaliser = corpora.Normaliser()
    by_stem = {stem(u.wave): u for u in corpus.utterances}
    refs = {u.utt: normaliser.words(u.text) for u in corpus.utterances}
    reference_words = sum(len(r) for r in refs.values())

    def per_utt(hyps: dict[str, list[str]]) -> dict[str, list[str]]:
        return {by_stem[s].utt: normaliser.words(" ".join(w)) for s, w in hyps.items()
                if s in by_stem}

    figures: dict[str, object] = {"utterances": len(refs), "reference words": reference_words}
    runs = {"first best, the set itself": text_hyps(os.path.join(args.work, "first-n1.txt")),
            "first best": json_hyps(os.path.join(args.work, "first.json")),
            "trigram rescored": text_hyps(os.path.join(args.work, "rescored.txt"))}
    for name, hyps in runs.items():
        total = scoring.score(refs, per_utt(hyps)).total
        figures[name + " WER"] = round(total.wer, 2)

    # The graphs of each utterance, in the order of its results.
    folder = os.path.join(args.work, "wgr")
    files: dict[str, list[tuple[int, str]]] = {}
    for name in os.listdir(folder):
        match = re.match(r"^(.*)\.(\d+)\.wgr$", name)
        if match and match.group(1) in by_stem:
            files.setdefault(by_stem[match.group(1)].utt, []).append(
                (int(match.group(2)), os.path.join(folder, name)))
    paths = [p for utt in files for _, p in sorted(files[utt])]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        read = dict(zip(paths, pool.map(lambda p: read_graph(args.zento, args.set, p), paths)))
    errors = 0
    word_arcs = 0
    for utt, ref in refs.items():
        graphs = []
        for _, path in sorted(files.get(utt, [])):
            nodes, arcs = read[path]
            converted = []
            for start, end, word in arcs:
                # Arc 0, from node 0, is the sentence boundary; non-speech
                # words (<noise>) are no words for the scorer.
                tokens = normaliser.words(word) if word and start != 0 else []
                word_arcs += 1 if tokens else 0
                converted.append((start, end, tokens))
            graphs.append((nodes, converted))
        errors += oracle(graphs, ref)
    figures["oracle WER"] = round(100.0 * errors / reference_words, 2)
    figures["graphs"] = len(paths)
    figures["word arcs per reference word"] = round(word_arcs / reference_words, 2)

    # sclite: NCE of the confidences.
    stm = os.path.join(args.work, "ref.stm")
    with open(stm + ".tmp", "w", encoding="utf-8") as out:
        for u in sorted(corpus.utterances, key=lambda u: stem(u.wave)):
            out.write(f"{stem(u.wave)} 1 {u.speaker or 'unknown'} 0.000 {u.seconds + 1:.3f} "
                      f"{' '.join(refs[u.utt])}\n")
    os.replace(stm + ".tmp", stm)
    sclite = scoring.find_sclite()
    if sclite is None:
        print("sclite not found (Debian package sctk): no NCE", file=sys.stderr)
    else:
        nce, err, report = sclite_nce(os.path.join(args.work, "confidence.ctm"), stm, sclite)
        with open(os.path.join(args.work, "sclite-confidence.txt"), "w", encoding="utf-8") as f:
            f.write(report)
        figures["confidence NCE (sclite)"] = nce
        figures["confidence run WER (sclite)"] = err

    with open(os.path.join(args.work, "figures.json.tmp"), "w", encoding="utf-8") as out:
        json.dump(figures, out, indent=1)
    os.replace(os.path.join(args.work, "figures.json.tmp"), os.path.join(args.work, "figures.json"))
    table = "| figure | value |\n|---|---|\n" + "".join(
        f"| {k} | {v} |\n" for k, v in figures.items())
    with open(os.path.join(args.work, "figures.md"), "w", encoding="utf-8") as out:
        out.write(table)
    print(table, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
