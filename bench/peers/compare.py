#!/usr/bin/env python3
"""zento and its peers on the same corpus, in one run, on the same cores.

    bench/peers/compare.py --corpus DIR --set FILE [--zento PATH]
        [--options "..."] [--warmup WAVE] [--cpus LIST] [--out DIR]
        [--peers pocketsphinx,whisper-tiny,...|all] [--threads 1,4]
        [--stream N] [--python PATH]
        [--conditions own,project] [--limit N] [--per-speaker N] ...

Runs zento recognise at each thread count, then the peers: pocketsphinx_batch
in each condition (single-threaded, once) and the neural peers of
neural.py (Whisper tiny, base and small, wav2vec 2.0 base 960h) at each
thread count. A run with T threads is pinned with taskset to the first T
of the --cpus cores (default: the last cores, as many as the most
threads). All are scored with the same normaliser and scorers; prints one
table, the ratios of zento's word error rate and real-time factors to each
peer's (one thread each), the systems table of report.py and writes its
plot. --stream N also streams the first N utterances through zento at the
sampling rate and reports how soon words appear (streaming.py). Runs done
before in the same output folder for the same utterances are reused.
"""

from __future__ import annotations

import argparse
import hashlib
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
import neural  # noqa: E402
import pocketsphinx  # noqa: E402
import report  # noqa: E402
import run  # noqa: E402
import streaming  # noqa: E402
import zento_engine  # noqa: E402

ALL_PEERS = ["pocketsphinx"] + list(neural.PEERS)


def ratios(zento: dict, peers: list[dict]) -> str:
    lines = ["| zento against | WER ratio | RTF cpu ratio | RTF wall ratio | per voice WER (zento / peer) |",
             "|---|---:|---:|---:|---|"]

    def ratio(a: float, b: float) -> str:
        return f"{a / b:.3f}" if b else "n/a"

    for p in peers:
        if p.get("threads", 1) != 1:
            continue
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


def file_md5(path: str) -> str:
    """The MD5 of a file (the set that ran, should it be rebuilt later)."""
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def peer_list(text: str) -> list[str]:
    """The peers named by --peers ("all" for every one), checked."""
    names = ALL_PEERS if text.strip() == "all" else [n for n in text.split(",") if n.strip()]
    unknown = [n for n in names if n not in ALL_PEERS]
    if unknown:
        raise ValueError(f"unknown peers {unknown} ({', '.join(ALL_PEERS)}, or all)")
    return names


def run_zento(c: corpora.Corpus, out: str, args, counts: list[int], cpus: str,
              normaliser: corpora.Normaliser, warm: float, rate: int) -> list[dict]:
    """zento at each thread count (with --threads when there is more than
    one count), its start-up, model size and, with --stream, its latency.
    A run done before is reused only for the same set (by its MD5) and
    options."""
    results = []
    set_md5 = file_md5(args.set)
    for k, threads in enumerate(counts):
        folder = os.path.join(out, f"zento-t{threads}")
        done = os.path.join(folder, "run.json")
        record = neural.load_done(done, c)
        if record and record.get("set_md5") == set_md5 and record.get("options_given") == args.options:
            sys.stderr.write(f"zento, {threads} threads: done before, {done}\n")
            results.append(record)
            continue
        pinned = neural.cores_for(cpus, threads)
        options = args.options
        if len(counts) > 1 or threads > 1:
            if not zento_engine.supports(args.zento, "--threads"):
                raise RuntimeError(f"{args.zento}: recognise has no --threads option")
            options = f"{options} --threads {threads}".strip()
        label = f"zento ({threads} thr)" if len(counts) > 1 else "zento"
        hyps, usage = zento_engine.recognise(args.zento, args.set, c, folder, options,
                                             pinned, label, args.warmup)
        extra = {"set": os.path.abspath(args.set), "options": options, "cpus": pinned,
                 "system": "zento", "threads": threads, "streams": True,
                 "model_bytes": os.path.getsize(args.set), "set_md5": set_md5,
                 "options_given": args.options,
                 "utterance_ids": [u.utt for u in c.utterances]}
        if k == 0:
            extra.update(zento_engine.startup(args.zento, args.set, os.path.join(out, "startup"),
                                              rate, cpus=pinned))
            if os.path.exists(args.lm):
                extra.update(oov(c, normaliser, dictionary.arpa_words(args.lm)))
            if args.stream > 0:
                waves = [u.wave for u in c.utterances[:args.stream]]
                sys.stderr.write(f"zento: streaming {len(waves)} utterances at the sampling rate\n")
                extra.update(streaming.measure_latency(args.zento, args.set, waves,
                                                       os.path.join(out, "streaming"), 1,
                                                       neural.cores_for(cpus, 1)))
        record = evaluate.evaluate(c, hyps, usage, folder, label, normaliser, extra, warm)
        neural.save_done(done, record)
        results.append(record)
    return results


def run_pocketsphinx(c: corpora.Corpus, out: str, args, conditions: list[str], cpus: str,
                     normaliser: corpora.Normaliser) -> list[dict]:
    """PocketSphinx in each condition, on one core; reused when done."""
    done = os.path.join(out, "pocketsphinx.json")
    try:
        with open(done, encoding="utf-8") as f:
            previous = json.load(f)
        if (previous.get("utterance_ids") == [u.utt for u in c.utterances]
                and previous.get("conditions") == conditions):
            sys.stderr.write(f"pocketsphinx: done before, {done}\n")
            return previous["results"]
    except (OSError, json.JSONDecodeError, AttributeError):
        pass
    results = pocketsphinx.run_conditions(c, out, conditions, neural.cores_for(cpus, 1),
                                          args.model, args.lm, args.lexicon, args.phones,
                                          args.ps_options, normaliser, with_startup=True)
    neural.save_done(done, {"utterance_ids": [u.utt for u in c.utterances],
                            "conditions": conditions, "results": results})
    return results


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    run.add_common(parser)
    pocketsphinx.add_arguments(parser)
    neural.add_arguments(parser)
    parser.add_argument("--set", required=True, help="recognition set file")
    parser.add_argument("--zento", default=zento_engine.default_zento(), help="zento executable")
    parser.add_argument("--options", default="", help="further options of zento recognise")
    parser.add_argument("--warmup", help="a wave zento recognises first, not scored")
    parser.add_argument("--peers", default="pocketsphinx",
                        help=f"peers to run, of {','.join(ALL_PEERS)}, or all")
    parser.add_argument("--stream", type=int, default=0,
                        help="stream the first N utterances through zento for its word latency")
    args = parser.parse_args(argv)
    conditions = (args.conditions.split(",") if args.conditions
                  else pocketsphinx.default_conditions(args.lm, args.lexicon))
    normaliser = corpora.Normaliser()
    try:
        names = peer_list(args.peers)
        counts = neural.thread_counts(args.threads)
        cpus = args.cpus or ",".join(str(k) for k in range(os.cpu_count() - max(counts),
                                                           os.cpu_count()))
        neural.cores_for(cpus, max(counts))
        c = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = run.check_out(args.out or run.default_out("compare"), c.folder)
        sys.stderr.write(f"compare: {len(c.utterances)} utterances, {c.seconds:.1f} s of audio, "
                         f"cores {cpus}, threads {args.threads}, peers {','.join(names)}; "
                         f"output in {out}\n")
        warm = corpora.wave_seconds(args.warmup) if args.warmup else 0.0
        with wave.open(c.utterances[0].wave, "rb") as w:
            rate = w.getframerate()
        results = run_zento(c, out, args, counts, cpus, normaliser, warm, rate)
        if "pocketsphinx" in names:
            results += run_pocketsphinx(c, out, args, conditions, cpus, normaliser)
        neural_names = [n for n in names if n in neural.PEERS]
        if neural_names:
            results += neural.run_peers(c, out, neural_names, counts, cpus, args.python,
                                        normaliser)
    except (corpora.CorpusError, OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"compare.py: {error}\n")
        return 1
    set_name = os.path.basename(c.folder.rstrip("/"))
    for r in results:
        r["set_name"] = set_name
    zento = results[0]
    peers = [r for r in results if r.get("system") != "zento"]
    text = (evaluate.table(results) + "\n\n" + ratios(zento, peers) + "\n\n" + facts(zento)
            + "\n\n" + report.report(results, out))
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as summary:
        summary.write(text + "\n")
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as j:
        json.dump(results, j, indent=1)
    print(text)
    return 0 if all(r["scorers_agree"] for r in results) else 3


if __name__ == "__main__":
    sys.exit(main())
