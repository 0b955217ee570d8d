#!/usr/bin/env python3
"""Text stage of the English recipe.

Reads English text from Debian packages (fortunes, the World English Bible,
WordNet, the Devil's Dictionary, GCIDE), normalises it and writes into the
text folder:
  prompts_train.tsv, prompts_dev.tsv  source<TAB>sentence (3 to 20 words)
  lm.txt                              all normalised sentences, development
                                      sentences removed
  vocab_counts.txt                    word count, most frequent first
Development prompts are chosen by a hash of the sentence, so the split does
not depend on the order of the sources.  Every output is written under a
temporary name and renamed.

The fortune files people, wisdom, humorists, education and food and any
offensive (off/) collection are never read: they are kept apart for
independent evaluation.
"""

import argparse
import collections
import gzip
import hashlib
import multiprocessing
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "zento-text"))
import zento_text  # noqa: E402

FORTUNE_DIR = "/usr/share/games/fortunes"
FORTUNES_KEPT_APART = {"people", "wisdom", "humorists", "education", "food"}
FORTUNES_SKIPPED = {"ascii-art", "translate-me"}  # pictures, other languages
WORDNET_DIR = "/usr/share/wordnet"
DEVIL = "/usr/share/dictd/devil.dict.dz"
GCIDE = "/usr/share/dictd/gcide.dict.dz"
CMUDICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
BIBLE_MODULE = "engWEB2015eb"


def log(*args):
    print("text:", *args, file=sys.stderr, flush=True)


def fortune_paragraphs():
    for name in sorted(os.listdir(FORTUNE_DIR)):
        path = os.path.join(FORTUNE_DIR, name)
        if ("." in name or name in FORTUNES_KEPT_APART or name in FORTUNES_SKIPPED
                or not os.path.isfile(path) or os.path.islink(path)):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for fortune in re.split(r"\n%\n", text):
            lines = []
            for line in fortune.split("\n"):
                if re.match(r"\s*(--|\u2014)\s*\S", line):
                    break  # attribution and whatever follows it
                lines.append(line)
            body = " ".join(lines)
            letters = sum(c.isalpha() for c in body)
            if letters < 0.6 * max(1, len(body.replace(" ", ""))):
                continue  # pictures, code, tables
            yield "fortune", body


def _bible_verses(key):
    out = subprocess.run(["diatheke", "-b", BIBLE_MODULE, "-f", "plain", "-k", key],
                         check=True, capture_output=True, text=True).stdout
    verse = []
    for line in out.split("\n"):
        m = re.match(r"^\s*[A-Z][A-Za-z ]+ \d+:\d+: (.*)$", line)
        if m or line.startswith("   ") or line.startswith("("):
            if verse:
                yield " ".join(verse)
            verse = [m.group(1)] if m else []
        elif verse and line.strip():
            verse.append(line.strip())  # poetry: a verse over several lines
    if verse:
        yield " ".join(verse)


def bible_paragraphs():
    # The plain-text filter repeats a psalm's title after every verse: a run
    # of sentences that ends the previous verse as well is dropped.
    for key in ("Gen 1:1-Mal 4:6", "Matt 1:1-Rev 22:21"):
        previous = []
        for verse in _bible_verses(key):
            sentences = re.split(r"(?<=[.!?])\s+", verse.strip())
            common = 0
            while (common < len(sentences) - 1 and common < len(previous)
                   and sentences[-1 - common] == previous[-1 - common]):
                common += 1
            previous = sentences
            yield "bible", " ".join(sentences[: len(sentences) - common])


def wordnet_paragraphs(examples_only):
    for pos in ("noun", "verb", "adj", "adv"):
        with open(os.path.join(WORDNET_DIR, "data." + pos), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  ") or " | " not in line:
                    continue
                gloss = line.split(" | ", 1)[1].strip()
                for example in re.findall(r'"([^"]+)"', gloss):
                    yield "wordnet", example
                if not examples_only:
                    definition = re.sub(r'"[^"]*"', " ", gloss)
                    for part in definition.split(";"):
                        yield "wordnet_gloss", part


def _dict_entries(path):
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        text = f.read()
    return text


def devil_paragraphs():
    text = _dict_entries(DEVIL)
    start = text.find("\nA, ")
    start = text.find("PREFACE") if start < 0 else start
    for para in re.split(r"\n\s*\n", text[start:]):
        para = re.sub(r"_", "", para)
        para = re.sub(r"^[A-Z][A-Z' -]+,\s+[a-z.]+\s+", "", para.strip())  # headword, part of speech
        if para:
            yield "devil", " ".join(para.split())


def _after_unmatched_bracket(s):
    """An etymology opened on the headword line closes on the next lines:
    the text up to its closing bracket belongs to the headword."""
    depth = 0
    for i, c in enumerate(s):
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
            if depth < 0:
                return _after_unmatched_bracket(s[i + 1:])
    return s


def gcide_paragraphs():
    # Entries: a headword line at the margin (syllables, pronunciation,
    # etymology), then indented definitions, quotations and source notes.
    text = _dict_entries(GCIDE)
    body = []
    for line in text.split("\n") + [""]:
        if line.startswith("   ") and line.strip():
            body.append(line.strip())
            continue
        if body:
            s = _after_unmatched_bracket(" ".join(body))
            body = []
            previous = None
            while previous != s:  # brackets nest: sources, etymologies, usage
                previous = s
                s = re.sub(r"\[[^\[\]]*\]", " ", s)
            s = re.sub(r"\([^()]*[`*\"^=][^()]*\)", " ", s)  # pronunciations
            s = re.sub(r"\b(?:p\. ?p|p\. ?pr|vb\. ?n|imp|pl)\.", " ", s)  # grammar labels
            s = re.sub(r"--\s?[A-Z][\w.' ]*?\.", " ", s)   # citations: --Shak.
            s = re.sub(r"\\[^\\]*\\", " ", s)            # syllabified words
            s = re.sub(r"\bSee(?: also)?\s+\{[^.;]*[.;]?", " ", s)  # cross references
            s = re.sub(r"\b(?:Syn|Note)\b[.:]?", " ", s)
            s = re.sub(r"[{}]", "", s)
            s = re.sub(r"\((?:[a-z]|\d+)\)", " ", s)      # (a) (2)
            s = re.sub(r"(?<!\w)\d+\.\s", " ", s)        # 1. 2.
            if sum(c.isalpha() for c in s) > 10:
                yield "gcide", s


def _normalise(item):
    source, para = item
    return source, zento_text.normalise(para)


def normalised(items, pool):
    for source, sentences in pool.imap(_normalise, items, chunksize=256):
        for s in sentences:
            yield source, s


def load_cmudict_words():
    words = set()
    with open(CMUDICT, encoding="utf-8", errors="replace") as f:
        for line in f:
            w = line.split(" ", 1)[0]
            words.add(re.sub(r"\(\d+\)$", "", w))
    return words


def write_atomic(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def digest(sentence):
    return int.from_bytes(hashlib.md5(sentence.encode()).digest()[:8], "big")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("textdir")
    ap.add_argument("--dev-size", type=int, default=330)
    ap.add_argument("--jobs", type=int, default=6)
    args = ap.parse_args()
    os.makedirs(args.textdir, exist_ok=True)
    cmu = load_cmudict_words()

    with multiprocessing.Pool(args.jobs) as pool:
        # Prompt candidates: 3 to 20 words, at most one word outside CMUdict
        # (sentences that are mostly names, foreign words or markup are left
        # to the language model).
        prompts = {}
        sources = [fortune_paragraphs(), bible_paragraphs(), wordnet_paragraphs(True), devil_paragraphs()]
        for gen in sources:
            n = 0
            for source, s in normalised(gen, pool):
                words = s.split()
                if not 3 <= len(words) <= 20:
                    continue
                if sum(w not in cmu for w in words) > 1:
                    continue
                if s not in prompts:
                    prompts[s] = source
                    n += 1
            log(f"{n} prompt candidates from {source}")
        ranked = sorted(prompts, key=digest)
        dev = set(ranked[: args.dev_size])
        write_atomic(os.path.join(args.textdir, "prompts_dev.tsv"),
                     (prompts[s] + "\t" + s for s in ranked[: args.dev_size]))
        write_atomic(os.path.join(args.textdir, "prompts_train.tsv"),
                     (prompts[s] + "\t" + s for s in ranked[args.dev_size:]))
        log(f"{len(dev)} development and {len(prompts) - len(dev)} training prompts")

        counts = collections.Counter()
        n_sent = n_words = n_removed = 0
        tmp = os.path.join(args.textdir, "lm.txt.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            gens = [fortune_paragraphs(), bible_paragraphs(), wordnet_paragraphs(False), devil_paragraphs(),
                    gcide_paragraphs()]
            for gen in gens:
                for source, s in normalised(gen, pool):
                    if s in dev:
                        n_removed += 1
                        continue
                    words = s.split()
                    counts.update(words)
                    n_sent += 1
                    n_words += len(words)
                    f.write(s + "\n")
                log(f"language-model text: {n_sent} sentences, {n_words} words so far (after {source})")
        os.replace(tmp, os.path.join(args.textdir, "lm.txt"))
    write_atomic(os.path.join(args.textdir, "vocab_counts.txt"),
                 (f"{w} {c}" for w, c in sorted(counts.items(), key=lambda x: (-x[1], x[0]))))
    log(f"lm.txt: {n_sent} sentences, {n_words} words, {len(counts)} distinct words; "
        f"{n_removed} development sentences removed")


if __name__ == "__main__":
    main()
