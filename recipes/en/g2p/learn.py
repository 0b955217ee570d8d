#!/usr/bin/python3
"""Learns English letter-to-sound rules for zento-g2p from CMUdict.

Stages (each writes its output under a temporary name and renames it; a
stage whose output exists is skipped):
  split  CMUdict words (as the lexicon stage reads them) into a training
         part and a held-out 5 % (fixed seed): WORK/train.lex, WORK/heldout.lex
  align  letters to phones (each letter 0, 1 or 2 phones), hard EM:
         WORK/align.txt
  rules  per letter a tree of letter contexts grown greedily (left or right,
         whichever predicts better; a node of 200 words or more is split even
         without an immediate gain), written as a decision list, deepest
         context first, in the rule text of zento-g2p: OUT (default
         recipes/en/g2p/en.rules)

The defaults (--pair-penalty 0 --min-count 2 --min-gain 1 --split-always
200 --max-side 5) were chosen on a further 5 % of the training words, held
out of a second training run. A stage's settings are not recorded: remove
its output (align.txt, OUT) to redo it with other settings.

The rules run in two passes. Pass 1 (output side) writes the word in upper
case and marks its last letter with "$", which the right contexts of pass 2
can then see; pass 2 (input side) rewrites each letter into its phones by
the first matching rule. Phones are the one-character phones of
recipes/en/phones.txt.

usage: learn.py [--work DIR] [--out FILE] [--pair-penalty X] [--min-count N]
                [--min-gain N] [--max-side N] [--split-always N]
"""
import argparse
import collections
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "local"))
import lexicon as recipe_lexicon  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyz'"
MAX_SIDE = 5  # letters of context on either side (texts stay within 7 characters)
SPLIT_ALWAYS = 200  # nodes of at least this many words split without a gain
MAX_RULES = 32000  # the image counts rules in 15 bits


def log(*args):
    print("g2p:", *args, file=sys.stderr, flush=True)


def write_atomically(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def read_lex(path):
    lex = collections.OrderedDict()
    with open(path, encoding="utf-8") as f:
        for line in f:
            w, p = line.rstrip("\n").split("\t")
            lex.setdefault(w, []).append(p)
    return lex


def split(work):
    train, held = os.path.join(work, "train.lex"), os.path.join(work, "heldout.lex")
    if os.path.exists(train) and os.path.exists(held):
        return
    phone_map = recipe_lexicon.load_phone_map(os.path.join(HERE, "..", "phones.txt"))
    lex = recipe_lexicon.load_cmudict(phone_map)
    words = sorted(lex)
    rng = random.Random(14)
    held_set = set(rng.sample(words, len(words) // 20))
    write_atomically(held, [w + "\t" + p for w in words if w in held_set for p in lex[w]])
    write_atomically(train, [w + "\t" + p for w in words if w not in held_set for p in lex[w]])
    log("split", len(words), "words,", len(held_set), "held out")


def viterbi(word, phones, logp, pair_penalty):
    n, m = len(word), len(phones)
    inf = float("inf")
    cost = [[inf] * (m + 1) for _ in range(n + 1)]
    back = [[0] * (m + 1) for _ in range(n + 1)]
    cost[0][0] = 0.0
    for i in range(1, n + 1):
        table = logp[word[i - 1]]
        row, prev = cost[i], cost[i - 1]
        lo = max(0, m - 2 * (n - i))
        for j in range(lo, min(m, 2 * i) + 1):
            best, arg = prev[j] - table.get("", -20.0), 0
            if j >= 1:
                c = prev[j - 1] - table.get(phones[j - 1], -20.0)
                if c < best:
                    best, arg = c, 1
            if j >= 2:
                c = prev[j - 2] - table.get(phones[j - 2:j], -20.0) + pair_penalty
                if c < best:
                    best, arg = c, 2
            row[j], back[i][j] = best, arg
    if cost[n][m] == inf:
        return None
    out, j = [], m
    for i in range(n, 0, -1):
        k = back[i][j]
        out.append(phones[j - k:j])
        j -= k
    return out[::-1]


def align(work, pair_penalty):
    path = os.path.join(work, "align.txt")
    if os.path.exists(path):
        return
    lex = read_lex(os.path.join(work, "train.lex"))
    pairs = [(w, p) for w, ps in lex.items() for p in ps if len(p) <= 2 * len(w)]
    logp = {c: {} for c in LETTERS}
    result = None
    for iteration in range(5):
        counts = {c: collections.Counter() for c in LETTERS}
        result = []
        for w, p in pairs:
            a = viterbi(w, p, logp, pair_penalty) if iteration else None
            if iteration == 0:
                # Start: spread the phones over the letters evenly.
                a = [p[round(i * len(p) / len(w)):round((i + 1) * len(p) / len(w))] for i in range(len(w))]
                if any(len(x) > 2 for x in a):
                    continue
            if a is None:
                continue
            result.append((w, a))
            for c, x in zip(w, a):
                counts[c][x] += 1
        for c in LETTERS:
            total = sum(counts[c].values()) + 1.0
            logp[c] = {x: math.log(n / total) for x, n in counts[c].items()}
        log("align iteration", iteration, len(result), "aligned")
    write_atomically(path, [w + "\t" + " ".join(x if x else "-" for x in a) for w, a in result])


class Instance:
    __slots__ = ("word", "pos", "out")

    def __init__(self, word, pos, out):
        self.word, self.pos, self.out = word, pos, out


def grow(instances, left, right, inherited, rules, min_count, min_gain):
    counts = collections.Counter(i.out for i in instances)
    best_out, best_n = max(counts.items(), key=lambda kv: (kv[1], kv[0]))
    if best_out != inherited:
        rules.append((left, right, best_out, len(instances)))
        inherited = best_out
    if best_n == len(instances) or len(instances) < 2 * min_count:
        return
    options = []
    for side in ("left", "right"):
        if (len(left) if side == "left" else len(right)) >= MAX_SIDE:
            continue
        groups, stay = collections.defaultdict(list), []
        for inst in instances:
            if side == "left":
                k = inst.pos - len(left) - 1
                (groups[inst.word[k]] if k >= 0 else stay).append(inst)
            else:
                k = inst.pos + len(right) + 1
                (groups[inst.word[k]] if k < len(inst.word) else stay).append(inst)
        correct = sum(1 for i in stay if i.out == best_out)
        for g in groups.values():
            correct += collections.Counter(i.out for i in g).most_common(1)[0][1]
        options.append((correct - best_n, side, groups))
    if not options:
        return
    gain, side, groups = max(options, key=lambda o: o[0])
    # A large node is split even without an immediate gain: a context that
    # decides only together with a further letter is found one level down.
    if gain < min_gain and not (gain == 0 and len(instances) >= SPLIT_ALWAYS):
        return
    for ch in sorted(groups):
        g = groups[ch]
        if len(g) < min_count:
            continue
        if side == "left":
            grow(g, ch + left, right, inherited, rules, min_count, min_gain)
        else:
            grow(g, left, right + ch, inherited, rules, min_count, min_gain)


def quote(text):
    if text == "":
        return '""'
    if any(c in text for c in ' \t";<>') or text in ("->", "/", "_", "alt", "class", "pass", "context", "stop", "vclass"):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return text


def learn_rules(work, out, min_count, min_gain):
    if os.path.exists(out):
        return
    by_letter = collections.defaultdict(list)
    with open(os.path.join(work, "align.txt"), encoding="utf-8") as f:
        for line in f:
            w, a = line.rstrip("\n").split("\t")
            a = a.split(" ")
            marked = "#" + w.upper() + "$"
            for i, x in enumerate(a):
                by_letter[w[i].upper()].append(Instance(marked, i + 1, "0" if x == "-" else x))
    lines = [
        "; English letter-to-sound rules learnt from CMUdict by recipes/en/g2p/learn.py",
        "; (min-count %d, min-gain %d, max-side %d, split-always %d); phones of"
        % (min_count, min_gain, MAX_SIDE, SPLIT_ALWAYS),
        "; recipes/en/phones.txt.",
        "",
        "class lower " + " ".join(quote(c) for c in LETTERS),
        "class upper " + " ".join(quote(c.upper()) for c in LETTERS),
        "class last " + " ".join(quote(c.upper() + "$") for c in LETTERS),
        "",
        "; Upper case, the last letter marked with $ (p is the word's end here).",
        "pass F",
        "<lower> -> <last> / _ p",
        "<lower> -> <upper>",
        "",
        "; Letters to phones, the most specific context first.",
        "pass I",
        "$ -> 0",
    ]
    rules = []
    for letter in sorted(by_letter):
        mine = []
        grow(by_letter[letter], "", "", None, mine, min_count, min_gain)
        rules.extend((letter,) + r for r in mine)
    if len(rules) > MAX_RULES:
        sys.exit("g2p: %d rules, more than %d: raise --min-count" % (len(rules), MAX_RULES))
    rules.sort(key=lambda r: -(len(r[1]) + len(r[2])))
    for letter, left, right, output, n in rules:
        context = ""
        if left or right:
            context = " / " + (quote(left) + " " if left else "") + "_" + (" " + quote(right) if right else "")
        lines.append(quote(letter) + " -> " + quote(output) + context)
    write_atomically(out, lines)
    log("rules", len(rules), "written to", out)


def main():
    global MAX_SIDE, SPLIT_ALWAYS
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(HERE, "..", "work", "g2p"))
    ap.add_argument("--out", default=os.path.join(HERE, "en.rules"))
    ap.add_argument("--min-count", type=int, default=2, help="words a rule covers at least")
    ap.add_argument("--min-gain", type=int, default=1, help="words a context must set right")
    ap.add_argument("--max-side", type=int, default=MAX_SIDE, help="context letters on each side")
    ap.add_argument("--pair-penalty", type=float, default=0.0,
                    help="alignment cost (natural log) of a letter that stands for two phones")
    ap.add_argument("--split-always", type=int, default=SPLIT_ALWAYS,
                    help="words of a node that is split even without a gain")
    args = ap.parse_args()
    MAX_SIDE = args.max_side
    SPLIT_ALWAYS = args.split_always
    os.makedirs(args.work, exist_ok=True)
    split(args.work)
    align(args.work, args.pair_penalty)
    learn_rules(args.work, args.out, args.min_count, args.min_gain)


if __name__ == "__main__":
    main()
