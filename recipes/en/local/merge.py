#!/usr/bin/env python3
"""Merges corpus folders into one: merge.py OUT IN...

Writes OUT/wav.scp, text, utt2spk and utt2dur with every utterance of the
input folders (their ids must differ); wave paths are rewritten relative to
OUT, so the merged folder holds no copies of the waves. Each listing is
written under a temporary name and renamed, utt2dur last.
"""
import os
import sys


def read_pairs(path):
    pairs = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.strip():
                    key, _, value = line.partition(" ")
                    pairs.append((key, value))
    return pairs


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: merge.py OUT IN...\n")
        return 2
    out, inputs = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    listings = {"wav.scp": [], "text": [], "utt2spk": [], "utt2dur": []}
    seen = set()
    for folder in inputs:
        if not os.path.exists(os.path.join(folder, "utt2dur")):
            sys.stderr.write(f"merge: {folder} is not complete (no utt2dur)\n")
            return 1
        for key, path in read_pairs(os.path.join(folder, "wav.scp")):
            if key in seen:
                sys.stderr.write(f"merge: utterance {key} occurs twice\n")
                return 1
            seen.add(key)
            full = path if os.path.isabs(path) else os.path.join(folder, path)
            listings["wav.scp"].append((key, os.path.relpath(full, out)))
        for name in ("text", "utt2spk", "utt2dur"):
            listings[name] += read_pairs(os.path.join(folder, name))
    for name in ("wav.scp", "text", "utt2spk", "utt2dur"):
        tmp = os.path.join(out, name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            for key, value in listings[name]:
                f.write(f"{key} {value}\n")
        os.replace(tmp, os.path.join(out, name))
    hours = sum(float(v) for _, v in listings["utt2dur"]) / 3600
    sys.stderr.write(f"merge: {len(seen)} utterances, {hours:.2f} h in {out}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
