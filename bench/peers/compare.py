#!/usr/bin/env python3
"""zento and PocketSphinx on the same corpus, in one run, on the same cores.

    bench/peers/compare.py --corpus DIR --set FILE [--zento PATH]
        [--options "..."] [--warmup WAVE] [--cpus LIST] [--out DIR]
        [--conditions own,project] [--limit N] [--per-speaker N] ...

Runs zento recognise, then pocketsphinx_batch in each condition, every one
pinned with taskset to the same cores (default: the last core), scores all
of them with the same scorers and prints one table, with the ratios of
zento's word error rate and real-time factor to each PocketSphinx run's.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "accuracy"))
sys.path.insert(0, HERE)

import corpus as corpora  # noqa: E402
import dictionary  # noqa: E402
import evaluate  # noqa: E402
import pocketsphinx  # noqa: E402
import run  # noqa: E402
import zento_engine  # noqa: E402


def ratios(zento: dict, peers: list[dict]) -> str:
    lines = ["| zento against | WER ratio | RTF cpu ratio | RTF wall ratio | per voice WER (zento / peer) |",
             "|---|---:|---:|---:|---|"]

    def ratio(a: float, b: float) -> str:
        return f"{a / b:.3f}" if b else "n/a"

    for p in peers:
        voices = []
        for speaker, counts in zento["speakers"].items():
            theirs = p["speakers"].get(speaker)
            if theirs:
                voices.append(f"{speaker} {counts['wer']:.1f} / {theirs['wer']:.1f}")
        lines.append(f"| {p['label']} | {ratio(zento['own']['wer'], p['own']['wer'])} "
                     f"| {ratio(zento['rtf_cpu'], p['rtf_cpu'])} "
                     f"| {ratio(zento['rtf_wall'], p['rtf_wall'])} | {'; '.join(voices)} |")
    return "\n".join(lines)


def oov(c: corpora.Corpus, normaliser: corpora.Normaliser, vocabulary: set[str]) -> dict:
    """The out-of-vocabulary rate of the normalised transcripts."""
    words = [w for u in c.utterances for w in normaliser.words(u.text)]
    missing = [w for w in words if w not in vocabulary]
    return {"oov_words": len(missing), "oov_rate": round(100.0 * len(missing) / len(words), 2)
            if words else 0.0, "oov_types": sorted(set(missing))[:50]}


def facts(zento: dict) -> str:
    """Start-up time and memory, and the out-of-vocabulary rate."""
    lines = [f"zento start-up (load the set, start, stop; quickest of "
             f"{zento['startup_runs']}): {zento['startup_wall_seconds']:.3f} s wall, "
             f"{zento['startup_cpu_seconds']:.3f} s CPU, {zento['startup_peak_rss_mb']:.0f} MB; "
             f"recognition peak RSS {zento['peak_rss_mb']:.0f} MB"]
    if "oov_rate" in zento:
        lines.append(f"out-of-vocabulary rate of the transcripts against the language model: "
                     f"{zento['oov_rate']:.2f} % ({zento['oov_words']} words)")
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    run.add_common(parser)
    pocketsphinx.add_arguments(parser)
    parser.add_argument("--set", required=True, help="recognition set file")
    parser.add_argument("--zento", default=zento_engine.default_zento(), help="zento executable")
    parser.add_argument("--options", default="", help="further options of zento recognise")
    parser.add_argument("--warmup", help="a wave zento recognises first, not scored")
    args = parser.parse_args(argv)
    cpus = args.cpus or str(os.cpu_count() - 1)
    conditions = (args.conditions.split(",") if args.conditions
                  else pocketsphinx.default_conditions(args.lm, args.lexicon))
    normaliser = corpora.Normaliser()
    try:
        c = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = run.check_out(args.out or run.default_out("compare"), c.folder)
        sys.stderr.write(f"compare: {len(c.utterances)} utterances, {c.seconds:.1f} s of audio, "
                         f"cores {cpus}; output in {out}\n")
        folder = os.path.join(out, "zento")
        hyps, usage = zento_engine.recognise(args.zento, args.set, c, folder, args.options,
                                             cpus, "zento", args.warmup)
        warm = corpora.wave_seconds(args.warmup) if args.warmup else 0.0
        extra = {"set": os.path.abspath(args.set), "options": args.options, "cpus": cpus}
        with wave.open(c.utterances[0].wave, "rb") as w:
            rate = w.getframerate()
        extra.update(zento_engine.startup(args.zento, args.set, os.path.join(out, "startup"),
                                          rate, cpus=cpus))
        if os.path.exists(args.lm):
            extra.update(oov(c, normaliser, dictionary.arpa_words(args.lm)))
        zento = evaluate.evaluate(c, hyps, usage, folder, "zento", normaliser, extra, warm)
        peers = pocketsphinx.run_conditions(c, out, conditions, cpus, args.model, args.lm,
                                            args.lexicon, args.phones, args.ps_options,
                                            normaliser)
    except (corpora.CorpusError, OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"compare.py: {error}\n")
        return 1
    results = [zento] + peers
    text = evaluate.table(results) + "\n\n" + ratios(zento, peers) + "\n\n" + facts(zento)
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as summary:
        summary.write(text + "\n")
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as j:
        json.dump(results, j, indent=1)
    print(text)
    return 0 if all(r["scorers_agree"] for r in results) else 3


if __name__ == "__main__":
    sys.exit(main())
