#!/usr/bin/env python3
"""Summary of the English recipe's work folder: corpus hours per voice,
utterances, lexicon and language-model text sizes, development OOV rates."""

import collections
import os
import sys


def read_map(path):
    out = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition(" ")
                out[k] = v
    return out


def corpus(name, folder):
    durs = {k: float(v) for k, v in read_map(os.path.join(folder, "utt2dur")).items()}
    spk = read_map(os.path.join(folder, "utt2spk"))
    text = read_map(os.path.join(folder, "text"))
    if not durs:
        print(f"{name}: not built")
        return
    per = collections.defaultdict(lambda: [0, 0.0])
    for u, d in durs.items():
        s = spk.get(u, "?")
        family = s if name == "dev" else s.split("+")[0] if s.startswith("espeak") else s
        per[family][0] += 1
        per[family][1] += d
    noise = sum("<noise>" in t for t in text.values())
    print(f"{name}: {len(durs)} utterances, {sum(durs.values()) / 3600:.2f} h, {noise} with <noise>")
    for k in sorted(per):
        print(f"  {k:28s} {per[k][0]:6d} utt {per[k][1] / 3600:7.2f} h")


def main():
    work = sys.argv[1]
    for name in ("train", "wide", "dev", "piper-train", "piper-dev", "fotaq-train", "fotaq-checked",
                 "fotaq-dev", "final"):
        if os.path.exists(os.path.join(work, "corpus", name, "utt2dur")):
            corpus(name, os.path.join(work, "corpus", name))
    lex = os.path.join(work, "lang", "lexicon.txt")
    if os.path.exists(lex):
        words, prons = set(), 0
        with open(lex, encoding="utf-8") as f:
            for line in f:
                words.add(line.split("\t", 1)[0])
                prons += 1
        print(f"lexicon: {len(words)} words, {prons} pronunciations")
    lm = os.path.join(work, "text", "lm.txt")
    if os.path.exists(lm):
        sentences = words = 0
        with open(lm, encoding="utf-8") as f:
            for line in f:
                sentences += 1
                words += len(line.split())
        print(f"lm.txt: {sentences} sentences, {words} words")
    oov = os.path.join(work, "lang", "oov.txt")
    if os.path.exists(oov):
        with open(oov, encoding="utf-8") as f:
            for line in f:
                print("dev OOV against the language-model text's " + line.rstrip("\n").replace("\t", " "))


if __name__ == "__main__":
    main()
