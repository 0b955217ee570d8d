#!/usr/bin/env python3
"""Real-time factor and word error rate of zento against the number of
decoder workers and the beam, and throughput of several processes at once.

    bench/scaling/run.py --corpus DIR --set FILE [--zento PATH]
        [--workers 1,2,4,8] [--beams B1,B2,...] [--processes N]
        [--options "..."] [--warmup WAVE] [--cpus LIST] [--out DIR] [--limit N] [--per-speaker N]

Every run recognises the whole corpus in one zento process and is scored
like bench/accuracy/run.py. The beam runs need a beam option of zento
recognise (--beam, or --bandwidth, the tree pruning bandwidth) and the
values to try (--beams); without them the output says so. The throughput run
splits the corpus into N shards (default: one per core) recognised by N
zento processes at the same time, and compares audio seconds per wall
second with the one-process run of one worker. Tables go to standard output
and summary.md, plots (gnuplot, SVG) into the output folder.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "accuracy"))

import corpus as corpora  # noqa: E402
import evaluate  # noqa: E402
import measure  # noqa: E402
import run  # noqa: E402
import zento_engine  # noqa: E402


def workers_option(zento: str) -> str:
    """The option of zento recognise that sets the decoder worker threads."""
    return "--threads" if zento_engine.supports(zento, "--threads") else "--processors"


def beam_option(zento: str) -> str | None:
    """The option of zento recognise that sets the search beam (the tree
    pruning bandwidth), None when it has none."""
    for option in ("--beam", "--bandwidth"):
        if zento_engine.supports(zento, option):
            return option
    return None


def one_run(args, c: corpora.Corpus, out: str, name: str, extra_options: str,
            normaliser: corpora.Normaliser, warm: float) -> dict:
    folder = os.path.join(out, name)
    options = (args.options + " " + extra_options).strip()
    hyps, usage = zento_engine.recognise(args.zento, args.set, c, folder, options, args.cpus,
                                         name, args.warmup)
    return evaluate.evaluate(c, hyps, usage, folder, name, normaliser,
                             {"options": options, "cpus": args.cpus}, warm)


def throughput(args, c: corpora.Corpus, out: str, processes: int,
               normaliser: corpora.Normaliser, warm: float) -> dict:
    """processes zento processes at once over shards of the corpus."""
    shards = [corpora.Corpus(c.folder, c.utterances[k::processes], c.has_speakers)
              for k in range(processes)]
    shards = [s for s in shards if s.utterances]
    results: list = [None] * len(shards)
    errors: list = []

    def work(k: int) -> None:
        try:
            folder = os.path.join(out, "throughput", f"shard{k:02d}")
            results[k] = zento_engine.recognise(args.zento, args.set, shards[k], folder,
                                                args.options, None, f"shard {k}", args.warmup)
        except Exception as error:  # reported after every shard has ended
            errors.append(f"shard {k}: {error}")

    start = time.monotonic()
    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(shards))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    if errors:
        raise RuntimeError("; ".join(errors))
    hyps: dict[str, str] = {}
    for shard_hyps, _ in results:
        hyps.update(shard_hyps)
    first = results[0][1]
    usage = measure.Usage([f"{len(shards)} x"] + first.command, 0, wall,
                          sum(u.cpu_seconds for _, u in results),
                          sum(u.user_seconds for _, u in results),
                          sum(u.system_seconds for _, u in results),
                          max(u.peak_rss_mb for _, u in results))
    audio = c.seconds + warm * len(shards)
    scored = evaluate.evaluate(
        c, hyps, usage, os.path.join(out, "throughput"), f"{len(shards)} processes",
        normaliser, {"processes": len(shards),
                     "throughput_x_real_time": round(audio / wall, 2)}, warm * len(shards))
    return scored


def plot(out: str, name: str, rows: list[tuple[float, float, float, float]], xlabel: str,
         logx: bool) -> str | None:
    """An SVG plot of RTF (cpu and wall) and WER against x; None without
    gnuplot."""
    gnuplot = shutil.which("gnuplot")
    if not gnuplot or not rows:
        return None
    data = os.path.join(out, f"{name}.dat")
    with open(data, "w", encoding="utf-8") as d:
        d.write(f"# {xlabel} rtf_cpu rtf_wall wer\n")
        for row in rows:
            d.write(" ".join(str(v) for v in row) + "\n")
    svg = os.path.join(out, f"{name}.svg")
    script = f"""set terminal svg size 800,480
set output '{svg}'
set xlabel '{xlabel}'
set ylabel 'real-time factor'
set y2label 'word error rate %'
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set key below
set grid
{"set logscale x 2" if logx else ""}
plot '{data}' using 1:2 with linespoints title 'RTF (CPU)', \\
     '{data}' using 1:3 with linespoints title 'RTF (wall)', \\
     '{data}' using 1:4 axes x1y2 with linespoints title 'WER'
"""
    with open(os.path.join(out, f"{name}.gp"), "w", encoding="utf-8") as g:
        g.write(script)
    subprocess.run([gnuplot, os.path.join(out, f"{name}.gp")], check=True)
    return svg


def sweep_table(title: str, key: str, rows: list[tuple[str, dict]]) -> str:
    lines = [f"| {key} | WER % | SER % | RTF cpu | RTF wall | peak RSS MB | scorers |",
             "|---:|---:|---:|---:|---:|---:|---|"]
    for value, r in rows:
        lines.append(f"| {value} | {r['own']['wer']:.2f} | {r['own']['ser']:.1f} "
                     f"| {r['rtf_cpu']:.4f} | {r['rtf_wall']:.4f} | {r['peak_rss_mb']:.0f} "
                     f"| {'agree' if r['scorers_agree'] else 'DISAGREE'} |")
    return f"{title}\n\n" + "\n".join(lines)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    run.add_common(parser)
    parser.add_argument("--set", required=True, help="recognition set file")
    parser.add_argument("--zento", default=zento_engine.default_zento(), help="zento executable")
    parser.add_argument("--options", default="", help="options of zento recognise in every run")
    parser.add_argument("--warmup", help="a wave each process recognises first, not scored")
    parser.add_argument("--workers", default="1,2,4,8", help="decoder worker counts")
    parser.add_argument("--beams", default="", help="beam values (needs zento recognise --beam or --bandwidth)")
    parser.add_argument("--processes", type=int, default=os.cpu_count(),
                        help="processes of the throughput run (0: none; default one per core)")
    args = parser.parse_args(argv)
    normaliser = corpora.Normaliser()
    sections = []
    try:
        c = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = run.check_out(args.out or run.default_out("scaling"), c.folder)
        warm = corpora.wave_seconds(args.warmup) if args.warmup else 0.0
        sys.stderr.write(f"scaling: {len(c.utterances)} utterances, {c.seconds:.1f} s of audio; "
                         f"output in {out}\n")
        option = workers_option(args.zento)
        by_workers = []
        for w in [int(v) for v in args.workers.split(",") if v]:
            by_workers.append((str(w), one_run(args, c, out, f"workers{w}", f"{option} {w}",
                                               normaliser, warm)))
        sections.append(sweep_table(f"Decoder workers ({option} N)", "workers", by_workers))
        svg = plot(out, "workers", [(int(v), r["rtf_cpu"], r["rtf_wall"], r["own"]["wer"])
                                    for v, r in by_workers], "decoder workers", True)
        if svg:
            sections.append(f"Plot: {svg}")

        beams = [v for v in args.beams.split(",") if v]
        beam = beam_option(args.zento)
        if beam is None:
            sections.append("Beam: zento recognise has no beam option (--beam or --bandwidth); "
                            "no beam sweep.")
        elif not beams:
            sections.append(f"Beam: no values given (--beams B1,B2,... for {beam}).")
        else:
            by_beam = [(b, one_run(args, c, out, f"beam{b}", f"{beam} {b}", normaliser, warm))
                       for b in beams]
            sections.append(sweep_table(f"Beam ({beam} B)", "beam", by_beam))
            svg = plot(out, "beam", [(float(b), r["rtf_cpu"], r["rtf_wall"], r["own"]["wer"])
                                     for b, r in by_beam], beam.lstrip("-"), False)
            if svg:
                sections.append(f"Plot: {svg}")

        if args.processes > 0:
            single = next((r for v, r in by_workers if v == "1"), None)
            if single is None:
                single = one_run(args, c, out, "workers1", f"{option} 1", normaliser, warm)
            many = throughput(args, c, out, args.processes, normaliser, warm)
            audio = c.seconds + warm
            one = audio / single["wall_seconds"]
            sections.append(
                "Throughput (audio seconds per wall second)\n\n"
                "| run | processes | x real time | WER % | CPU s | wall s |\n"
                "|---|---:|---:|---:|---:|---:|\n"
                f"| one process, 1 worker | 1 | {one:.2f} | {single['own']['wer']:.2f} "
                f"| {single['cpu_seconds']:.2f} | {single['wall_seconds']:.2f} |\n"
                f"| {many['processes']} processes at once | {many['processes']} "
                f"| {many['throughput_x_real_time']:.2f} | {many['own']['wer']:.2f} "
                f"| {many['cpu_seconds']:.2f} | {many['wall_seconds']:.2f} |\n\n"
                f"Speed-up of {many['processes']} processes: "
                f"{many['throughput_x_real_time'] / one:.2f}")
            with open(os.path.join(out, "throughput.json"), "w", encoding="utf-8") as j:
                json.dump(many, j, indent=1)
    except (corpora.CorpusError, OSError, RuntimeError, ValueError,
            subprocess.CalledProcessError) as error:
        sys.stderr.write(f"scaling/run.py: {error}\n")
        return 1
    text = "\n\n".join(sections)
    with open(os.path.join(out, "summary.md"), "w", encoding="utf-8") as summary:
        summary.write(text + "\n")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
