#!/usr/bin/env python3
"""Tables and a plot of word error rate against real-time factor from one
or more runs of bench/peers/compare.py (their results.json).

    bench/peers/report.py RUN_FOLDER... [--out DIR]

One line per system and data set: WER with substitutions, deletions and
insertions, the real-time factors on 1 thread and on 4 (or whichever
thread counts ran), peak resident memory, model size on disk, start-up
time and whether the system streams (with its word latency where it
does); then the word error rate per voice or speaker of each set. Writes
tables.md and the plot wer-rtf.svg (gnuplot; with wer-rtf.dat and
wer-rtf.gp) into --out (default: the first run folder).
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys

PLOT = "wer-rtf"


def set_name(result: dict) -> str:
    return result.get("set_name") or os.path.basename(result.get("corpus", "").rstrip("/")) or "?"


def system_name(result: dict) -> str:
    return result.get("system") or result.get("label", "?")


def group(results: list[dict]) -> dict[tuple[str, str], dict[int, dict]]:
    """(data set, system) -> thread count -> result, in the order given."""
    groups: dict[tuple[str, str], dict[int, dict]] = {}
    for r in results:
        groups.setdefault((set_name(r), system_name(r)), {})[int(r.get("threads", 1))] = r
    return groups


def _mb(value: float | None) -> str:
    return f"{value / 1e6:.0f}" if value else "n/a"


def _seconds(value: float | None) -> str:
    return f"{value:.2f}" if value is not None else "n/a"


def streams_text(r: dict) -> str:
    if not r.get("streams"):
        return "no"
    if r.get("word_latency_median_ms") is None:
        return "yes (not measured)"
    return (f"yes: {r['word_latency_median_ms']} ms median, {r['word_latency_p90_ms']} ms p90 "
            f"({r['stream_words']} words)")


def systems_table(results: list[dict]) -> str:
    groups = group(results)
    counts = sorted({t for runs in groups.values() for t in runs})
    head = ["set", "system", "utts", "words", "WER %", "sub", "del", "ins"]
    for t in counts:
        head += [f"RTF cpu {t} thr", f"RTF wall {t} thr"]
    head += ["peak RSS MB", "model MB", "start-up s", "streams (word latency)", "scorers"]
    lines = ["| " + " | ".join(head) + " |",
             "|" + "|".join(["---", "---"] + ["---:"] * (len(head) - 4) + ["---", "---"]) + "|"]
    for (name, system), runs in groups.items():
        first = runs[min(runs)]
        o = first["own"]
        cells = [name, system, str(o["sentences"]), str(o["words"]), f"{o['wer']:.2f}",
                 str(o["substitutions"]), str(o["deletions"]), str(o["insertions"])]
        for t in counts:
            r = runs.get(t)
            if r is None:
                cells += ["n/a", "n/a"]
            else:
                cells += [f"{r['rtf_cpu']:.4f}", f"{r['rtf_wall']:.4f}"]
        rss = " / ".join(f"{runs[t]['peak_rss_mb']:.0f}" for t in sorted(runs))
        agree = all(r["scorers_agree"] for r in runs.values())
        different = sorted({(r["own"]["wer"]) for r in runs.values()})
        note = "" if len(different) == 1 else f" (WER by threads: {', '.join(f'{w:.2f}' for w in different)})"
        cells += [rss, _mb(first.get("model_bytes")), _seconds(first.get("startup_wall_seconds")),
                  streams_text(first), ("agree" if agree else "DISAGREE") + note]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def voices_table(results: list[dict], name: str) -> str | None:
    """WER % per speaker (rows) and system (columns) of one data set."""
    systems: dict[str, dict] = {}
    for (set_, system), runs in group(results).items():
        if set_ == name:
            systems[system] = runs[min(runs)]
    speakers = sorted({s for r in systems.values() for s in r.get("speakers", {})})
    if not speakers:
        return None
    lines = ["| voice | words | " + " | ".join(systems) + " |",
             "|---|---:|" + "---:|" * len(systems)]
    for speaker in speakers:
        words = next((r["speakers"][speaker]["words"] for r in systems.values()
                      if speaker in r.get("speakers", {})), 0)
        cells = [f"{r['speakers'][speaker]['wer']:.1f}" if speaker in r.get("speakers", {})
                 else "n/a" for r in systems.values()]
        lines.append(f"| {speaker} | {words} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def plot_rows(results: list[dict]) -> list[tuple[str, str, float, float, float]]:
    """(set, system, RTF cpu, RTF wall, WER) of each system's single-thread
    run (its fewest threads)."""
    rows = []
    for (name, system), runs in group(results).items():
        r = runs[min(runs)]
        rows.append((name, system, r["rtf_cpu"], r["rtf_wall"], r["own"]["wer"]))
    return rows


def gnuplot_script(sets: list[str], data: str, svg: str) -> str:
    """Points of WER against the CPU real-time factor on one thread, one
    point type per data set, each labelled with its system."""
    lines = ["set terminal svg size 900,560 dynamic enhanced font 'sans,11'",
             f"set output '{svg}'",
             "set xlabel 'real-time factor (CPU time over audio time, 1 thread, load included)'",
             "set ylabel 'word error rate %'", "set logscale x", "set grid",
             "set key outside right top", "set datafile separator '\\t'",
             "set yrange [0:*]", "set offsets graph 0.05, graph 0.15, graph 0.05, 0"]
    parts = []
    for k, name in enumerate(sets):
        parts.append(f"'{data}' index {k} using 3:5 with points pt {k + 5} ps 1.3 title '{name}'")
        parts.append(f"'{data}' index {k} using 3:5:2 with labels offset 0.8,0.6 left "
                     f"font ',9' notitle")
    lines.append("plot " + ", \\\n     ".join(parts))
    return "\n".join(lines) + "\n"


def plot(results: list[dict], folder: str) -> str | None:
    """wer-rtf.dat, .gp and .svg in folder; the SVG's path, or None without
    gnuplot. The script names its files relative to the folder."""
    rows = plot_rows(results)
    if not rows:
        return None
    sets = list(dict.fromkeys(r[0] for r in rows))
    with open(os.path.join(folder, PLOT + ".dat"), "w", encoding="utf-8") as d:
        d.write("# set\tsystem\trtf_cpu_1thread\trtf_wall_1thread\twer_percent\n")
        for k, name in enumerate(sets):
            if k:
                d.write("\n\n")
            for row in rows:
                if row[0] == name:
                    d.write(f"{row[0]}\t{row[1]}\t{row[2]:.4f}\t{row[3]:.4f}\t{row[4]:.2f}\n")
    with open(os.path.join(folder, PLOT + ".gp"), "w", encoding="utf-8") as g:
        g.write(gnuplot_script(sets, PLOT + ".dat", PLOT + ".svg"))
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        return None
    subprocess.run([gnuplot, PLOT + ".gp"], cwd=folder, check=True)
    return os.path.join(folder, PLOT + ".svg")


def facts_table(results: list[dict]) -> str:
    """Load time, model and versions of each system (from its first run)."""
    lines = ["| system | model | model files MB | start-up: wall s / CPU s / MB | of it: import s, load s | versions |",
             "|---|---|---:|---|---|---|"]
    done = set()
    for r in results:
        system = system_name(r)
        if system in done or "startup_wall_seconds" not in r:
            continue
        done.add(system)
        model = r.get("model") or r.get("set") or r.get("lm") or ""
        if r.get("model_revision"):
            model += f" ({r['model_revision'][:10]})"
        parts = []
        if r.get("startup_import_seconds") is not None:
            parts.append(f"import {r['startup_import_seconds']:.2f}")
        if r.get("startup_load_seconds") is not None:
            parts.append(f"load {r['startup_load_seconds']:.2f}")
        versions = ", ".join(f"{k} {v}" for k, v in (r.get("versions") or {}).items())
        lines.append(f"| {system} | {os.path.basename(model) if r.get('set') else model} "
                     f"| {_mb(r.get('model_bytes'))} "
                     f"| {r['startup_wall_seconds']:.2f} / {r['startup_cpu_seconds']:.2f} / "
                     f"{r['startup_peak_rss_mb']:.0f} | {', '.join(parts) or 'n/a'} | {versions or 'n/a'} |")
    return "\n".join(lines)


def report(results: list[dict], folder: str) -> str:
    sections = ["### Systems and data sets", systems_table(results)]
    for name in dict.fromkeys(set_name(r) for r in results):
        table = voices_table(results, name)
        if table:
            sections += [f"### WER % per voice: {name}", table]
    sections += ["### Start-up, models and versions", facts_table(results)]
    svg = plot(results, folder)
    if svg:
        sections.append(f"Plot: {os.path.basename(svg)} (WER against the 1-thread CPU real-time "
                        f"factor, one point per system and set)")
    return "\n\n".join(sections) + "\n"


def read_results(folder: str) -> list[dict]:
    with open(os.path.join(folder, "results.json"), encoding="utf-8") as f:
        return json.load(f)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="+", help="output folders of compare.py")
    parser.add_argument("--out", help="where tables.md and the plot go (default the first run)")
    args = parser.parse_args(argv)
    try:
        results = [r for folder in args.runs for r in read_results(folder)]
        out = os.path.abspath(args.out or args.runs[0])
        os.makedirs(out, exist_ok=True)
        text = report(results, out)
    except (OSError, ValueError, KeyError, subprocess.CalledProcessError) as error:
        sys.stderr.write(f"report.py: {error}\n")
        return 1
    with open(os.path.join(out, "tables.md.tmp"), "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(os.path.join(out, "tables.md.tmp"), os.path.join(out, "tables.md"))
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
