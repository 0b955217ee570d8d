#!/usr/bin/env python3
"""Lexicon stage of the English recipe.

Writes <langdir>/lexicon.txt (word<TAB>phones, one character per phone as in
recipes/en/phones.txt, several lines for several pronunciations): every
CMUdict entry, plus letter-to-sound pronunciations from festival (one
process for all words) for the words of the most frequent --top words of
the language-model text and of all prompts that CMUdict lacks.  Then keeps
the prompts whose words all have a pronunciation (<textdir>/train_prompts.txt,
dev_prompts.txt, and the .tsv files with their sources) and writes an
out-of-vocabulary report of the development prompts (<langdir>/oov.txt).
"""

import argparse
import collections
import multiprocessing.pool
import os
import re
import subprocess
import sys
import tempfile

CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
FESTIVAL_PHONES = {"ax": "AH", "axr": "ER", "pau": None}
MAX_LTS_LETTERS = 24  # longer strings are run-together junk, not words
WORD_RE = re.compile(r"^[a-z]+(?:'[a-z]+)*'?$|^'[a-z]+$")


def log(*args):
    print("lexicon:", *args, file=sys.stderr, flush=True)


def load_phone_map(path):
    mapping = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 2:
                mapping[parts[1]] = parts[0]
    return mapping


def to_chars(phones, phone_map):
    out = []
    for p in phones:
        p = re.sub(r"\d", "", p).lower()
        p = FESTIVAL_PHONES[p] if p in FESTIVAL_PHONES else p.upper()
        if p is None:
            continue
        if p not in phone_map:
            return None
        out.append(phone_map[p])
    return "".join(out) or None


def load_cmudict(phone_map):
    lex = collections.OrderedDict()
    with open(CMUDICT, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            word = re.sub(r"\(\d+\)$", "", parts[0].lower())
            if not WORD_RE.match(word):
                continue
            pron = to_chars(parts[1:], phone_map)
            if pron and pron not in lex.setdefault(word, []):
                lex[word].append(pron)
    return lex


def _festival_chunk(words):
    with tempfile.NamedTemporaryFile("w", suffix=".scm", delete=False) as f:
        f.write("(voice_kal_diphone)\n")
        f.write('(define (zp w) (format t "%s\\t%l\\n" w (lex.lookup w nil)))\n')
        for w in words:
            f.write('(zp "%s")\n' % w)
        script = f.name
    try:
        return subprocess.run(["festival", "-b", script], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(script)


def festival_lts(words, phone_map, jobs=6, chunk=500):
    """Pronunciations from festival's lexicon and letter-to-sound rules.

    Festival answers a few hundred look-ups a second but slows down the longer
    one process runs, so the words go to a few processes in chunks."""
    result = {}
    by_plain = collections.defaultdict(list)
    for w in words:
        if len(w) <= MAX_LTS_LETTERS:
            by_plain[w.replace("'", "")].append(w)
    plain = sorted(by_plain)
    chunks = [plain[i:i + chunk] for i in range(0, len(plain), chunk)]
    with multiprocessing.pool.ThreadPool(jobs) as pool:
        outputs = pool.map(_festival_chunk, chunks)
    for out in outputs:
        for line in out.split("\n"):
            if "\t" not in line:
                continue
            word, expr = line.split("\t", 1)
            phones = re.findall(r"\(\(([a-z ]+)\) \d\)", expr)
            pron = to_chars(" ".join(phones).split(), phone_map) if phones else None
            if pron:
                for w in by_plain.get(word, []):
                    result[w] = pron
    return result


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t", 1) for line in f if "\t" in line]


def write_atomic(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("textdir")
    ap.add_argument("langdir")
    ap.add_argument("--phones", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "phones.txt"))
    ap.add_argument("--top", type=int, default=100000, help="most frequent words of the language-model text covered")
    args = ap.parse_args()
    os.makedirs(args.langdir, exist_ok=True)
    phone_map = load_phone_map(args.phones)
    lex = load_cmudict(phone_map)
    log(f"{len(lex)} words from CMUdict")

    ranked = []
    with open(os.path.join(args.textdir, "vocab_counts.txt"), encoding="utf-8") as f:
        for line in f:
            w, c = line.split()
            ranked.append((w, int(c)))
    train = read_tsv(os.path.join(args.textdir, "prompts_train.tsv"))
    dev = read_tsv(os.path.join(args.textdir, "prompts_dev.tsv"))
    wanted = [w for w, _ in ranked[: args.top]]
    seen = set(wanted)
    for _, s in train + dev:
        for w in s.split():
            if w not in seen:
                seen.add(w)
                wanted.append(w)
    missing = []
    for w in wanted:
        if w in lex or not WORD_RE.match(w):
            continue
        if "'" + w in lex:  # 'tis, 'twas: the normaliser drops the leading apostrophe
            lex[w] = list(lex["'" + w])
        else:
            missing.append(w)
    log(f"{len(missing)} wanted words not in CMUdict: festival letter to sound")
    lts = festival_lts(missing, phone_map)
    for w, pron in lts.items():
        lex[w] = [pron]
    log(f"{len(lts)} pronunciations from festival, {len(missing) - len(lts)} words left without one")

    lines = ["<noise>\t~"]
    for w in sorted(lex):
        for pron in lex[w]:
            lines.append(f"{w}\t{pron}")
    write_atomic(os.path.join(args.langdir, "lexicon.txt"), lines)
    log(f"lexicon.txt: {len(lex) + 1} words, {len(lines)} pronunciations")

    def usable(rows):
        return [(src, s) for src, s in rows if all(w in lex for w in s.split())]

    for name, rows in (("train", train), ("dev", dev)):
        kept = usable(rows)
        write_atomic(os.path.join(args.textdir, f"{name}_prompts.tsv"), (f"{a}\t{b}" for a, b in kept))
        write_atomic(os.path.join(args.textdir, f"{name}_prompts.txt"), (b for _, b in kept))
        log(f"{name}: {len(kept)} of {len(rows)} prompts kept")

    report = []
    dev_words = [w for _, s in usable(dev) for w in s.split()]
    for n in (5000, 20000, 40000, 60000, 80000, 100000):
        top = {w for w, _ in ranked[:n]}
        oov = sum(w not in top for w in dev_words)
        report.append(f"top {n}\t{oov}/{len(dev_words)}\t{100.0 * oov / max(1, len(dev_words)):.2f}%")
    lm_words = sum(c for _, c in ranked)
    in_lex = sum(c for w, c in ranked if w in lex)
    report.append(f"lm.txt tokens with a pronunciation\t{in_lex}/{lm_words}\t{100.0 * in_lex / lm_words:.2f}%")
    write_atomic(os.path.join(args.langdir, "oov.txt"), report)
    for line in report:
        log("dev OOV against the language-model text's", line)


if __name__ == "__main__":
    main()
