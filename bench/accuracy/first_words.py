#!/usr/bin/env python3
"""The first words of one-file runs: every utterance of a corpus recognised
by a zento process of its own, so that each starts a fresh engine (the
front end's running mean starts from the set's starting mean, or from
nothing). Reports, per set, how often the first reference word is not
recognised (by the scorer's alignment) and the word error rate.

  first_words.py --corpus DIR --set FILE [--without-starting-mean]
                 [--zento PATH] [--zento-set PATH] [--jobs N] [--cpus LIST]

With --without-starting-mean the same set is also run with a PLP image cut
to its first 50 bytes (no starting mean), composed with zento-set into a
temporary folder.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as corpora  # noqa: E402
import scoring  # noqa: E402


def set_without_starting_mean(zento_set: str, set_file: str, folder: str) -> str:
    """The set with its PLP image cut to the 50 bytes of the settings."""
    images = os.path.join(folder, "images")
    subprocess.run([zento_set, "extract", set_file, images], check=True,
                   stdout=subprocess.DEVNULL)
    manifest = os.path.join(images, "manifest.txt")
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        key, _, value = line.partition("=")
        if key.strip() == "plpImage":
            plp = os.path.join(images, value.strip())
            with open(plp, "rb") as f:
                settings = f.read(50)
            with open(os.path.join(images, "no-mean.plp"), "wb") as f:
                f.write(settings)
            line = "  plpImage = no-mean.plp"
        out.append(line)
    with open(manifest, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    result = os.path.join(folder, "no-mean.set")
    subprocess.run([zento_set, "compose", manifest, result], check=True, stdout=subprocess.DEVNULL)
    return result


def recognise(zento: str, set_file: str, wave: str, cpus: str | None) -> str:
    command = [zento, "recognise", "--set", set_file, "-q", wave]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    run = subprocess.run(command, capture_output=True, text=True)
    return " ".join(line.split("\t")[3] for line in run.stdout.splitlines()
                    if line.count("\t") >= 3)


def measure(label: str, set_file: str, data: corpora.Corpus, args) -> str:
    normaliser = corpora.Normaliser()
    refs = {u.utt: normaliser.words(u.text) for u in data.utterances}
    hyps: dict[str, list[str]] = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(recognise, args.zento, set_file, u.wave, args.cpus): u.utt
                   for u in data.utterances}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            hyps[futures[future]] = normaliser.words(future.result())
            if done % 50 == 0 or done == len(futures):
                sys.stderr.write(f"{label}: {done}/{len(futures)} files\n")
    first_wrong = 0
    for utt, ref in refs.items():
        if not ref:
            continue
        first = next(op for op in scoring.align(ref, hyps.get(utt, [])) if op[1] is not None)
        if first[0] != scoring.CORRECT:
            first_wrong += 1
    total = scoring.score(refs, hyps).total
    n = len(refs)
    return (f"{label}: first reference word not recognised in {first_wrong} of {n} one-file "
            f"runs ({100.0 * first_wrong / max(n, 1):.1f} %); WER "
            f"{100.0 * total.errors / max(total.words, 1):.2f} % ({total.substitutions} S, "
            f"{total.deletions} D, {total.insertions} I of {total.words} words)")


def main(argv: list[str] | None = None) -> int:
    here = corpora.REPO
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--set", required=True)
    parser.add_argument("--zento", default=os.path.join(here, "build", "tools", "zento"))
    parser.add_argument("--zento-set", default=os.path.join(here, "build", "tools", "zento-set"))
    parser.add_argument("--without-starting-mean", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cpus", help="run every process pinned to these cores")
    parser.add_argument("--limit", type=int)
    args = parser.parse_args(argv)
    try:
        data = corpora.read_corpus(args.corpus, args.limit)
    except corpora.CorpusError as e:
        sys.stderr.write(f"first_words: {e}\n")
        return 1
    print(measure("with the set's starting mean", args.set, data, args))
    if args.without_starting_mean:
        with tempfile.TemporaryDirectory(prefix="zento-first-words-") as folder:
            variant = set_without_starting_mean(args.zento_set, args.set, folder)
            print(measure("without a starting mean", variant, data, args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
