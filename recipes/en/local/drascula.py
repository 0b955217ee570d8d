#!/usr/bin/env python3
"""Adds the drascula game's English speech clips to a training corpus, and
makes a development corpus of some of its characters.

  drascula.py CORPUS LEXICON [--game FOLDER] [--dev DEV_CORPUS]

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

The other characters' clips have a letter prefix (D12.ALS, VB3.ALS).  The
hero's table is followed by one group per text (a big-endian 16-bit line
count, then for each language a 16-bit byte length and the table), the
characters' tables among them.  Which table a prefix speaks, and whether
clip N speaks line N or N - 1, is found the same way as the hero's pairing
is checked: every other table that starts with an empty line 0 (as the
characters' do) and both index bases are tried, the best correlation wins,
and a prefix whose best r is below 0.6 (or with fewer than 10 clips to check
it on) is left out.  On the installed game each prefix pairs with its own
table at base 0 (r 0.89 to 0.99, the runner-up at most 0.54); S (r 0.43)
and F (3 clips) are left out.  A few lines of a table are spoken by another
voice, as their text shows (OTHER_VOICES).

The characters in DEV form the development corpus DEV_CORPUS (default
drascula-dev next to CORPUS; Kaldi style, wav.scp paths relative to it,
report.tsv with the figures of every character), and a development clip
whose text is that of one of the hero's clips is left out of it.  The others
are added to CORPUS as the hero's clips are (utterance ids ds<prefix><N>,
speaker drascula_<name>), except a clip whose normalised text equals that of
a development clip.  The marker .drascula-all in CORPUS records that this
step is done; it is independent of .drascula, so the characters are added to
a corpus that already holds the hero's clips.  Waves are written under
temporary names and renamed, and the listing files are keyed by utterance,
so a rerun adds nothing twice.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import time
import wave
import zlib

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "zento-text"))
import zento_text  # noqa: E402

GAME = "/usr/share/scummvm/drascula/en"
RATE = 16000
SPEAKER = "drascula_hero"
MIN_R = 0.6
MIN_PAIRS = 10
LISTINGS = ("wav.scp", "text", "utt2spk", "utt2dur")

# The characters by clip prefix, named after what they say (BJ2 "MY NAME IS
# BILLIE JEAN", E8 "I'M DESIDERIO", B1 "I'M HERE, DRINKING").
NAMES = {"D": "drascula", "B": "drunk", "BJ": "billiejean", "E": "desiderio", "I": "igor", "L": "werewolf",
         "P": "pianist", "T": "bartender", "VB": "vonbraun"}
# Development voices: a villain, a woman and a servant, 98 clips; the
# largest character (von Braun) stays in training.
DEV = ("drascula", "billiejean", "igor")
# Lines spoken by another voice than their table's character: in Drascula's
# table the hero talks with the blind man (56-67: "HI BLIND MAN", "I'M JOHN
# HACKER"), who answers (68-78: "HI THERE FOREIGNER"); 82 is the bartender's
# and 83 ("BLA, BLA, BLA.") the talking trunk's, a voice of one clip, left
# out.
OTHER_VOICES = {("D", n): "hero" for n in range(56, 68)}
OTHER_VOICES.update({("D", n): "blind" for n in range(68, 79)})
OTHER_VOICES.update({("D", 82): "bartender", ("D", 83): "trunk"})
LEFT_OUT_VOICES = {"trunk"}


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


def find_english(data):
    """(offset, lines) of the first table of at least 400 lines, or None."""
    p = data.find(b"\0\0\0\4")
    while p >= 0:
        texts = parse_table(data, p)
        if len(texts) >= 400:
            return p, texts
        p = data.find(b"\0\0\0\4", p + 1)
    return None


def english_table(data):
    """The first table of at least 400 lines (tables start with an empty line 0)."""
    found = find_english(data)
    return found[1] if found else None


def english_tables(data):
    """The English table of every text group, the hero's first.

    The hero's group starts 4 bytes before its table (line count, byte
    length), after the 16-bit language count; the groups follow one another.
    Stops at the first group that does not fit the file."""
    found = find_english(data)
    if not found:
        return []
    p, hero = found
    if p < 6:
        return [hero]
    langs = struct.unpack(">H", data[p - 6:p - 4])[0]
    tables, off = [], p - 4
    while 0 < langs <= 16 and off + 2 + 2 * langs <= len(data):
        count = struct.unpack(">H", data[off:off + 2])[0]
        pos, blocks = off + 2, []
        for _ in range(langs):
            if pos + 2 > len(data):
                break
            size = struct.unpack(">H", data[pos:pos + 2])[0]
            blocks.append(data[pos + 2:pos + 2 + size])
            pos += 2 + size
        if len(blocks) < langs or pos > len(data) or count == 0:
            break
        texts = parse_table(blocks[0], 0)
        if len(texts) != count:
            break
        tables.append(texts)
        off = pos
    return tables or [hero]


def correlation(clips, table, base):
    """(r, pairs) of clip lengths against line lengths, clip N on line N - base."""
    n = [i for i in clips if 0 <= i - base < len(table) and table[i - base]]
    if len(n) < MIN_PAIRS:
        return 0.0, len(n)
    lengths = np.array([len(table[i - base]) for i in n], dtype=np.float64)
    seconds = np.array([clips[i] for i in n], dtype=np.float64)
    if lengths.std() == 0 or seconds.std() == 0:
        return 0.0, len(n)
    return float(np.corrcoef(lengths, seconds)[0, 1]), len(n)


def pair_prefixes(tables, seconds):
    """Finds the table of every prefix.

    tables: {number: lines}; seconds: {prefix: {N: clip seconds}}.  Returns
    {prefix: (table number, base, r, pairs, runner-up r)}, the number None
    when the prefix is left out: its best r is below MIN_R, or another
    prefix pairs better with the same table."""
    best = {}
    for prefix, clips in seconds.items():
        tried = sorted(((*correlation(clips, t, base), k, base) for k, t in tables.items() for base in (0, 1)),
                       reverse=True) or [(0.0, 0, None, 0)]
        r, pairs, k, base = tried[0]
        second = tried[1][0] if len(tried) > 1 else 0.0
        best[prefix] = (k if r >= MIN_R else None, base, r, pairs, second)
    for prefix, (k, base, r, pairs, second) in list(best.items()):
        if k is not None and any(o != prefix and b[0] == k and b[2] > r for o, b in best.items()):
            best[prefix] = (None, base, r, pairs, second)
    return best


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


def convert(path, sentence, seed):
    """16-bit samples of a clip ready for the corpus, or (None, why not)."""
    x = trim(read_clip(path))
    if x is None:
        return None, "silent"
    rate = len(sentence) / (len(x) / RATE)  # characters per second
    if not 4.0 <= rate <= 25.0:
        return None, "speaking rate"  # a long pause or a sound effect: not a clean reading
    x = x - np.mean(x)
    x += np.random.default_rng(seed).standard_normal(len(x)) * 10 ** (-70 / 20)  # no digital silence
    return np.clip(np.round(x * 32767), -32768, 32767).astype("<i2"), None


def write_wave(final, pcm):
    tmp = final + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, final)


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


def add_to_listings(corpus, added, fresh=False):
    """added: {uid: (sentence, seconds, speaker)}; fresh: the listing holds these only."""
    listings = {name: {} if fresh else read_listing(os.path.join(corpus, name)) for name in LISTINGS}
    for uid, (sentence, dur, speaker) in added.items():
        listings["wav.scp"][uid] = f"wav/{uid}.wav"
        listings["text"][uid] = sentence
        listings["utt2spk"][uid] = speaker
        listings["utt2dur"][uid] = f"{dur:.3f}"
    for name, rows in listings.items():
        write_atomic(os.path.join(corpus, name), rows)


def add_hero(corpus, game, texts, words):
    clips = {}
    for name in os.listdir(game):
        stem, ext = os.path.splitext(name)
        if ext.upper() == ".ALS" and stem.isdigit() and 0 < int(stem) < len(texts) and texts[int(stem)]:
            clips[int(stem)] = os.path.join(game, name)
    n = sorted(clips)
    lengths = np.array([len(texts[i]) for i in n], dtype=np.float64)
    seconds = np.array([os.path.getsize(clips[i]) / 11025.0 for i in n])
    r = float(np.corrcoef(lengths, seconds)[0, 1]) if len(n) > 10 else 0.0
    log(f"{len(texts)} English lines, {len(n)} clips; length correlation r = {r:.2f}")
    if r < 0.6:
        log("clips and lines do not pair up: clips left out")
        return 1
    wavdir = os.path.join(corpus, "wav")
    os.makedirs(wavdir, exist_ok=True)
    added = {}
    for i in n:
        sentence = zento_text.normalise_words(texts[i])
        if not sentence or any(w not in words for w in sentence.split()):
            continue
        pcm, _ = convert(clips[i], sentence, i)
        if pcm is None:
            continue
        uid = f"ds{i:04d}"
        write_wave(os.path.join(wavdir, uid + ".wav"), pcm)
        added[uid] = (sentence, len(pcm) / RATE, SPEAKER)
    add_to_listings(corpus, added)
    with open(os.path.join(corpus, ".drascula"), "w") as f:
        f.write(f"{len(added)}\n")
    log(f"{len(added)} clips added, {sum(d for _, d, _ in added.values()) / 60:.1f} min")
    return 0


def prefixed_clips(game):
    """{prefix: {N: path}} of the clips with a letter prefix."""
    clips = {}
    for name in os.listdir(game):
        m = re.fullmatch(r"([A-Za-z]+)(\d+)\.als", name, re.IGNORECASE)
        if m:
            clips.setdefault(m.group(1).upper(), {})[int(m.group(2))] = os.path.join(game, name)
    return clips


def character_tables(tables):
    """{number: lines} of the tables a prefix may speak: those after the
    hero's that start with an empty line 0, as the characters' do."""
    return {k: t for k, t in enumerate(tables) if k > 0 and t and t[0] == ""}


def plan_characters(tables, clips, pairing, hero_texts):
    """Assigns every prefixed clip to development, training or a reason to leave it out.

    tables: the English tables, the hero's first; clips: {prefix: {N: path}};
    pairing: pair_prefixes' answer; hero_texts: normalised texts of the
    hero's clips.  Returns rows (prefix, N, voice, sentence, where), where
    being "dev", "train" or why the clip is left out."""
    rows = []
    for prefix in sorted(clips):
        k, base = pairing[prefix][:2]
        for i in sorted(clips[prefix]):
            voice = OTHER_VOICES.get((prefix, i), NAMES.get(prefix, prefix.lower()))
            if k is None:
                rows.append((prefix, i, voice, "", "pairing refused"))
                continue
            table = tables[k]
            line = table[i - base] if 0 <= i - base < len(table) else ""
            sentence = zento_text.normalise_words(line) if line else ""
            if voice in LEFT_OUT_VOICES:
                rows.append((prefix, i, voice, sentence, "voice of one clip"))
            elif not line:
                rows.append((prefix, i, voice, "", "no line"))
            elif not sentence:
                rows.append((prefix, i, voice, "", "empty text"))
            else:
                rows.append((prefix, i, voice, sentence, "dev" if voice in DEV else "train"))
    dev_texts = {s for *_, s, where in rows if where == "dev"}
    out = []
    for prefix, i, voice, sentence, where in rows:
        if where == "dev" and sentence in hero_texts:
            where = "text in training"
        elif where == "train" and sentence in dev_texts:
            where = "text of a development clip"
        out.append((prefix, i, voice, sentence, where))
    return out


def add_characters(corpus, dev, game, tables, words):
    t0 = time.time()
    clips = prefixed_clips(game)
    seconds = {p: {i: os.path.getsize(f) / 11025.0 for i, f in c.items()} for p, c in clips.items()}
    hero = {int(os.path.splitext(n)[0]) for n in os.listdir(game) if re.fullmatch(r"\d+\.als", n, re.IGNORECASE)}
    hero_texts = {zento_text.normalise_words(tables[0][i]) for i in hero if 0 < i < len(tables[0]) and tables[0][i]}
    pairing = pair_prefixes(character_tables(tables), seconds)
    rows = plan_characters(tables, clips, pairing, hero_texts)
    for prefix in sorted(pairing):
        k, base, r, pairs, second = pairing[prefix]
        if k is not None:
            verdict = f"table {k}, clip N on line N - {base}"
        elif pairs < MIN_PAIRS:
            verdict = f"left out: fewer than {MIN_PAIRS} clips to check the pairing on"
        elif r < MIN_R:
            verdict = f"left out: r below {MIN_R}"
        else:
            verdict = "left out: another prefix pairs better with that table"
        log(f"{prefix}* ({NAMES.get(prefix, '?')}): {len(clips[prefix])} clips, best r = {r:.2f} on {pairs} "
            f"(next {second:.2f}): {verdict}")
    for d in (os.path.join(corpus, "wav"), os.path.join(dev, "wav")):
        os.makedirs(d, exist_ok=True)
    added = {"dev": {}, "train": {}}
    report = []
    for prefix, i, voice, sentence, where in rows:
        if where in ("dev", "train") and any(w not in words for w in sentence.split()):
            where = "word without pronunciation"
        if where in ("dev", "train"):
            uid = f"ds{prefix.lower()}{i:03d}"
            final = os.path.join(dev if where == "dev" else corpus, "wav", uid + ".wav")
            if os.path.exists(final):
                with wave.open(final) as w:
                    dur = w.getnframes() / RATE
            else:
                pcm, why = convert(clips[prefix][i], sentence, zlib.crc32(uid.encode()))
                if pcm is None:
                    where = why
                else:
                    write_wave(final, pcm)
                    dur = len(pcm) / RATE
            if where in ("dev", "train"):
                added[where][uid] = (sentence, dur, f"drascula_{voice}")
        report.append((prefix, i, voice, where, dur if where in added else 0.0))
    add_to_listings(dev, added["dev"], fresh=True)
    add_to_listings(corpus, added["train"])
    # figures per voice, with its table's pairing
    lines = ["voice\tprefix\tset\tclips\tkept\thours\tr\tleft_out"]
    by_voice = {}
    for prefix, i, voice, where, dur in report:
        by_voice.setdefault((voice, prefix), []).append((where, dur))
    for (voice, prefix), items in sorted(by_voice.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        kept = [d for w, d in items if w in ("dev", "train")]
        sets = sorted({w for w, _ in items if w in ("dev", "train")}) or ["-"]
        why = {}
        for w, _ in items:
            if w not in ("dev", "train"):
                why[w] = why.get(w, 0) + 1
        left = ", ".join(f"{n} {w}" for w, n in sorted(why.items())) or "-"
        lines.append(f"{voice}\t{prefix}\t{'+'.join(sets)}\t{len(items)}\t{len(kept)}\t{sum(kept) / 3600:.3f}\t"
                     f"{pairing[prefix][2]:.2f}\t{left}")
    tmp = os.path.join(dev, "report.tsv.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(dev, "report.tsv"))
    for line in lines:
        log(line.replace("\t", "  "))
    with open(os.path.join(corpus, ".drascula-all"), "w") as f:
        f.write(f"{len(added['train'])} {len(added['dev'])}\n")
    for where, kept_rows in added.items():
        log(f"{where}: {len(kept_rows)} clips, {sum(d for _, d, _ in kept_rows.values()) / 60:.1f} min")
    log(f"characters done in {time.time() - t0:.0f} s")
    return 0


def main():
    ap = argparse.ArgumentParser(description="Adds the drascula game's English speech clips to a corpus.")
    ap.add_argument("corpus")
    ap.add_argument("lexicon")
    ap.add_argument("--game", default=GAME)
    ap.add_argument("--dev", help="development corpus of the characters in DEV (default: drascula-dev next to CORPUS)")
    args = ap.parse_args()
    dev = args.dev or os.path.join(os.path.dirname(os.path.abspath(args.corpus)), "drascula-dev")
    dat = os.path.join(args.game, "drascula.dat")
    if not os.path.exists(dat):
        log(f"{dat} not found: install the drascula package, or leave the clips out")
        return 1
    with open(dat, "rb") as f:
        data = f.read()
    texts = english_table(data)
    if not texts:
        log("no English text table found in drascula.dat: clips left out")
        return 1
    words = load_lexicon_words(args.lexicon)
    if os.path.exists(os.path.join(args.corpus, ".drascula")):
        log("the hero's clips are in the corpus already")
    else:
        t0 = time.time()
        if add_hero(args.corpus, args.game, texts, words):
            return 1
        log(f"hero done in {time.time() - t0:.0f} s")
    if os.path.exists(os.path.join(args.corpus, ".drascula-all")):
        log("the other characters' clips are in the corpus already")
        return 0
    os.makedirs(dev, exist_ok=True)
    return add_characters(args.corpus, dev, args.game, english_tables(data), words)


if __name__ == "__main__":
    sys.exit(main())
