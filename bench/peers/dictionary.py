"""The project's lexicon of one-character phones as a PocketSphinx
dictionary (CMU phones), restricted to the words of an ARPA model."""

from __future__ import annotations

import gzip
import os


def read_phone_table(path: str) -> dict[str, str]:
    """character -> CMU phone, from the tab-separated phone alphabet."""
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2 and len(fields[0]) == 1:
                table[fields[0]] = fields[1]
    return table


def _open_text(path: str):
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="utf-8", errors="replace")
    return open(path, encoding="utf-8", errors="replace")


def arpa_words(path: str) -> set[str]:
    """The words of an ARPA model's unigram section."""
    words = set()
    section = None
    with _open_text(path) as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("\\"):
                section = line
                if line == "\\2-grams:" or line == "\\end\\":
                    break
                continue
            if section == "\\1-grams:" and line:
                fields = line.split()
                if len(fields) >= 2:
                    words.add(fields[1])
    return words


# Silence and non-speech are PocketSphinx's filler models (its noise
# dictionary), not phones of words.
_FILLER_CMU = {"SIL", "NSN"}


def convert(lexicon: str, phones: str, out: str, keep: set[str] | None = None) -> dict:
    """Writes the dictionary out; keep: only these words (None: all).

    A word whose pronunciation holds a character outside the phone table
    is left out; silence and non-speech characters inside a pronunciation
    are dropped. Returns counts of what was written and left out.
    """
    table = read_phone_table(phones)
    seen: dict[str, int] = {}
    stats = {"words": 0, "pronunciations": 0, "unknown_phone": 0, "not_in_lm": 0}
    tmp = out + ".tmp"
    with open(lexicon, encoding="utf-8") as lines, open(tmp, "w", encoding="utf-8") as dic:
        for line in lines:
            word, _, pron = line.rstrip("\n").partition("\t")
            word, pron = word.strip(), pron.strip()
            if not word or not pron or word.startswith("<"):
                continue
            if keep is not None and word not in keep:
                stats["not_in_lm"] += 1
                continue
            if any(c not in table for c in pron):
                stats["unknown_phone"] += 1
                continue
            cmu = [table[c] for c in pron if table[c] not in _FILLER_CMU]
            if not cmu:
                continue
            n = seen.get(word, 0) + 1
            seen[word] = n
            dic.write((word if n == 1 else f"{word}({n})") + " " + " ".join(cmu) + "\n")
            stats["pronunciations"] += 1
    os.replace(tmp, out)
    stats["words"] = len(seen)
    if keep is not None:
        stats["lm_words_without_pronunciation"] = len(
            {w for w in keep if w not in seen and not w.startswith("<")})
    return stats
