#!/usr/bin/env python3
"""One table of word error rates over several evaluation folders.

    bench/accuracy/groups.py [--speakers] FOLDER...

Each FOLDER is the output of accuracy/run.py (result.json), of
peers/compare.py (results.json) or of peers/pocketsphinx.py (a result.json
in a folder per condition). Prints one row a
run: the corpus (the name of its folder), the system, utterances, words,
WER with substitutions, deletions and insertions, and the real-time
factors; with --speakers, then one row a speaker (utt2spk) of every run.
"""

from __future__ import annotations

import argparse
import json
import os
import sys


def runs(folder: str) -> list[dict]:
    """The runs of a folder, else those of its subfolders (one per condition)."""
    for name in ("results.json", "result.json"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            return data if isinstance(data, list) else [data]
    found = []
    if os.path.isdir(folder):
        for sub in sorted(os.listdir(folder)):
            if os.path.exists(os.path.join(folder, sub, "result.json")):
                found += runs(os.path.join(folder, sub))
    if not found:
        raise FileNotFoundError(f"{folder}: no result.json or results.json")
    return found


def row(corpus: str, label: str, r: dict, rtf: tuple[float, float] | None) -> str:
    speed = f"{rtf[0]:.4f} | {rtf[1]:.4f}" if rtf else " | "
    return (f"| {corpus} | {label} | {r['sentences']} | {r['words']} | {r['wer']:.2f} | "
            f"{r['substitutions']} | {r['deletions']} | {r['insertions']} | {speed} |")


def table(folders: list[str], speakers: bool) -> str:
    head = ["| corpus | system | utts | words | WER % | sub | del | ins | RTF cpu | RTF wall |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    lines, detail = list(head), list(head) if speakers else []
    for folder in folders:
        for run in runs(folder):
            corpus = os.path.basename(os.path.normpath(run["corpus"]))
            lines.append(row(corpus, run["label"], run["own"], (run["rtf_cpu"], run["rtf_wall"])))
            if speakers:
                for name, s in sorted(run.get("speakers", {}).items()):
                    detail.append(row(corpus, f"{run['label']}: {name}", s, None))
    return "\n".join(lines + ([""] + detail if speakers else [])) + "\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--speakers", action="store_true", help="one row a speaker too")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args(argv)
    try:
        sys.stdout.write(table(args.folders, args.speakers))
    except (OSError, KeyError, ValueError) as error:
        sys.stderr.write(f"groups.py: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
