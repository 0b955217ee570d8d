#!/usr/bin/env python3
"""Adds the drascula game's English speech clips to a training corpus.

  drascula.py CORPUS LEXICON [--game FOLDER]

The hero's clips N.ALS (headerless 8-bit unsigned mono at 11025 Hz) speak
line N of the game's first (English) text table in drascula.dat: a table of
length-prefixed strings (big-endian 32-bit record length, then the text,
zero padded), starting with an empty line 0.  The table is found by parsing,
and the pairing is checked before anything is written: clip lengths must
correlate with the text lengths (they do at r = 0.85; a wrong table or a
shifted index gives about 0.15).  Clips are resampled to 16 kHz 16-bit,
their long digital silences trimmed to 0.3 s, and they are kept only when
every word of the normalised line has a pronunciation and the speaking rate
is plausible.  The corpus listing files are rewritten with the clips
(utterance ids ds<N>, speaker drascula_hero) under temporary names; a marker
file .drascula records that the step is done.
"""

import argparse
import os
import struct
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "zento-text"))
import zento_text  # noqa: E402

GAME = "/usr/share/scummvm/drascula/en"
RATE = 16000
SPEAKER = "drascula_hero"


def log(msg):
    print(f"drascula: {msg}", file=sys.stderr, flush=True)


def parse_table(data, start):
    """Records from start until the first that is not a short line of text."""
    texts, off = [], start
    while off + 4 <= len(data):
        length = struct.unpack(">I", data[off:off + 4])[0]
        if length < 4 or length > 1024 or off + length > len(data):
            break
        raw = data[off + 4:off + length].split(b"\0")[0]
        if any(b < 32 or b == 127 for b in raw):
            break
        texts.append(raw.decode("cp437"))  # the game's own code page
        off += length
    return texts


def english_table(data):
    """The first table of at least 400 lines (tables start with an empty line 0)."""
    p = data.find(b"\0\0\0\4")
    while p >= 0:
        texts = parse_table(data, p)
        if len(texts) >= 400:
            return texts
        p = data.find(b"\0\0\0\4", p + 1)
    return None


def load_lexicon_words(path):
    with open(path, encoding="utf-8") as f:
        return {line.split("\t", 1)[0] for line in f}


def read_clip(path):
    out = subprocess.run(["sox", "-V1", "-t", "raw", "-r", "11025", "-e", "unsigned", "-b", "8", "-c", "1", path,
                          "-t", "raw", "-e", "float", "-b", "32", "-r", str(RATE), "-"], check=True,
                         capture_output=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def trim(x, keep=0.3):
    above = np.nonzero(np.abs(x) > 0.02)[0]
    if len(above) == 0:
        return None
    a = max(0, above[0] - int(keep * RATE))
    b = min(len(x), above[-1] + int(keep * RATE))
    return x[a:b]


def read_listing(path):
    rows = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition(" ")
                rows[k] = v
    return rows


def write_atomic(path, rows):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for k in sorted(rows):
            f.write(f"{k} {rows[k]}\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="Adds the drascula game's English speech clips to a corpus.")
    ap.add_argument("corpus")
    ap.add_argument("lexicon")
    ap.add_argument("--game", default=GAME)
    args = ap.parse_args()
    dat = os.path.join(args.game, "drascula.dat")
    if not os.path.exists(dat):
        log(f"{dat} not found: install the drascula package, or leave the clips out")
        return 1
    with open(dat, "rb") as f:
        texts = english_table(f.read())
    if not texts:
        log("no English text table found in drascula.dat: clips left out")
        return 1
    clips = {}
    for name in os.listdir(args.game):
        stem, ext = os.path.splitext(name)
        if ext.upper() == ".ALS" and stem.isdigit() and 0 < int(stem) < len(texts) and texts[int(stem)]:
            clips[int(stem)] = os.path.join(args.game, name)
    n = sorted(clips)
    lengths = np.array([len(texts[i]) for i in n], dtype=np.float64)
    seconds = np.array([os.path.getsize(clips[i]) / 11025.0 for i in n])
    r = float(np.corrcoef(lengths, seconds)[0, 1]) if len(n) > 10 else 0.0
    log(f"{len(texts)} English lines, {len(n)} clips; length correlation r = {r:.2f}")
    if r < 0.6:
        log("clips and lines do not pair up: clips left out")
        return 1

    words = load_lexicon_words(args.lexicon)
    wavdir = os.path.join(args.corpus, "wav")
    os.makedirs(wavdir, exist_ok=True)
    added = {}
    for i in n:
        sentence = zento_text.normalise_words(texts[i])
        if not sentence or any(w not in words for w in sentence.split()):
            continue
        x = trim(read_clip(clips[i]))
        if x is None:
            continue
        rate = len(sentence) / (len(x) / RATE)  # characters per second
        if not 4.0 <= rate <= 25.0:
            continue  # a long pause or a sound effect: not a clean reading
        x = x - np.mean(x)
        x += np.random.default_rng(i).standard_normal(len(x)) * 10 ** (-70 / 20)  # no digital silence
        pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
        uid = f"ds{i:04d}"
        final = os.path.join(wavdir, uid + ".wav")
        tmp = final + ".tmp"
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm.tobytes())
        os.replace(tmp, final)
        added[uid] = (sentence, len(pcm) / RATE)
    listings = {name: read_listing(os.path.join(args.corpus, name)) for name in ("wav.scp", "text", "utt2spk", "utt2dur")}
    for uid, (sentence, dur) in added.items():
        listings["wav.scp"][uid] = f"wav/{uid}.wav"
        listings["text"][uid] = sentence
        listings["utt2spk"][uid] = SPEAKER
        listings["utt2dur"][uid] = f"{dur:.3f}"
    for name, rows in listings.items():
        write_atomic(os.path.join(args.corpus, name), rows)
    with open(os.path.join(args.corpus, ".drascula"), "w") as f:
        f.write(f"{len(added)}\n")
    log(f"{len(added)} clips added, {sum(d for _, d in added.values()) / 60:.1f} min")
    return 0


if __name__ == "__main__":
    sys.exit(main())
