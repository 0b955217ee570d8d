#!/usr/bin/env python3
"""Test words for the run-time vocabulary figures, and the word lists.

    bench/vocabulary/choose_words.py WORK OUT

WORK is the English recipe's work folder (lm/vocab.txt, lang/lexicon.txt,
corpus/dev/text, text/lm.txt). Writes into OUT:

  words.txt          20 words of the set's vocabulary and the lexicon, of
                     6 letters or more, that occur in one or two development
                     transcripts (no two words in the same utterance) and
                     150 to 1,600 times in the first 2,000,001 lines of the
                     language-model text, the most frequent first;
  vocab-reduced.txt  lm/vocab.txt without them;
  bench-words.txt    1,000 lexicon words outside the vocabulary (letters
                     only, 5 to 12 of them) with their first pronunciation,
                     in a seeded random order, for vocabulary_bench.
"""

import collections
import os
import random
import sys


def main() -> int:
    work, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    vocab_lines = open(os.path.join(work, "lm", "vocab.txt"), encoding="utf-8").readlines()
    vocab = {line.split()[0] for line in vocab_lines}
    lexicon = collections.defaultdict(list)
    for line in open(os.path.join(work, "lang", "lexicon.txt"), encoding="utf-8"):
        word, _, phones = line.rstrip("\n").partition("\t")
        lexicon[word].append(phones)
    counts = collections.Counter()
    utterances = collections.defaultdict(list)
    for line in open(os.path.join(work, "corpus", "dev", "text"), encoding="utf-8"):
        utt, *words = line.split()
        for w in set(words):
            counts[w] += 1
            utterances[w].append(utt)
    frequency = collections.Counter()
    with open(os.path.join(work, "text", "lm.txt"), encoding="utf-8") as text:
        for number, line in enumerate(text):
            if number > 2000000:
                break
            frequency.update(line.split())
    candidates = [w for w in counts if w in vocab and w in lexicon and len(w) >= 6 and "'" not in w
                  and 1 <= counts[w] <= 2 and 150 <= frequency[w] <= 1600]
    candidates.sort(key=lambda w: (-frequency[w], w))
    chosen, used = [], set()
    for w in candidates:
        if any(u in used for u in utterances[w]):
            continue
        chosen.append(w)
        used.update(utterances[w])
        if len(chosen) == 20:
            break
    with open(os.path.join(out, "words.txt"), "w", encoding="utf-8") as f:
        f.write("".join(w + "\n" for w in chosen))
    with open(os.path.join(out, "vocab-reduced.txt"), "w", encoding="utf-8") as f:
        f.write("".join(line for line in vocab_lines if line.split()[0] not in set(chosen)))
    outside = [(w, p[0]) for w, p in lexicon.items()
               if w not in vocab and w.isalpha() and 5 <= len(w) <= 12]
    random.Random(5).shuffle(outside)
    with open(os.path.join(out, "bench-words.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{w} {p}\n" for w, p in outside[:1000]))
    print(" ".join(chosen))
    return 0


if __name__ == "__main__":
    sys.exit(main())
