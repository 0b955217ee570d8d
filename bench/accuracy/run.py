#!/usr/bin/env python3
"""Accuracy and speed of "zento recognise" over a corpus folder.

    bench/accuracy/run.py --corpus DIR --set FILE [--zento PATH]
                          [--options "..."] [--out DIR] [--cpus LIST]
                          [--warmup WAVE] [--limit N] [--per-speaker N] [--label NAME]

The corpus folder holds wav.scp, text and optionally utt2spk; nothing is
written into it. One zento process recognises every wave through a list
file. Both the harness' own scorer and NIST sclite score the normalised
transcripts; word and sentence error rates, the real-time factor (CPU and
wall time over audio time) and peak resident memory are printed as a table
and written with the alignments into the output folder.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corpus as corpora  # noqa: E402
import evaluate  # noqa: E402
import zento_engine  # noqa: E402


def default_out(name: str) -> str:
    stamp = time.strftime("%Y%m%d-%H%M%S")
    return os.path.join(corpora.REPO, "out", "bench", f"{name}-{stamp}")


def check_out(out: str, corpus_folder: str) -> str:
    """The output folder (absolute), refused when it lies inside the corpus."""
    out = os.path.abspath(out)
    if corpora.inside(out, corpus_folder):
        raise corpora.CorpusError(f"{out}: the output folder may not lie inside the corpus")
    os.makedirs(out, exist_ok=True)
    return out


def add_common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--corpus", required=True, help="corpus folder (wav.scp, text, utt2spk)")
    parser.add_argument("--out", help="output folder (default out/bench/NAME-TIME in the repository)")
    parser.add_argument("--cpus", help="run pinned to these cores (taskset -c LIST)")
    parser.add_argument("--limit", type=int, help="only the first N utterances of wav.scp")
    parser.add_argument("--per-speaker", type=int,
                        help="only the first N utterances of each speaker (utt2spk)")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_common(parser)
    parser.add_argument("--set", required=True, help="recognition set file")
    parser.add_argument("--zento", default=zento_engine.default_zento(),
                        help="zento executable (default build/tools/zento)")
    parser.add_argument("--options", default="", help="further options of zento recognise")
    parser.add_argument("--warmup", help="a wave recognised first and not scored")
    parser.add_argument("--label", default="zento", help="name of the run in the tables")
    args = parser.parse_args(argv)
    try:
        corpus = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = check_out(args.out or default_out("accuracy"), corpus.folder)
        sys.stderr.write(f"{args.label}: {len(corpus.utterances)} utterances, "
                         f"{corpus.seconds:.1f} s of audio; output in {out}\n")
        hyps, usage = zento_engine.recognise(args.zento, args.set, corpus, out, args.options,
                                             args.cpus, args.label, args.warmup)
        result = evaluate.evaluate(corpus, hyps, usage, out, args.label, corpora.Normaliser(),
                                   {"set": os.path.abspath(args.set), "options": args.options,
                                    "cpus": args.cpus},
                                   corpora.wave_seconds(args.warmup) if args.warmup else 0.0)
    except (corpora.CorpusError, OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"run.py: {error}\n")
        return 1
    return evaluate.report([result], out)


if __name__ == "__main__":
    sys.exit(main())
