#!/usr/bin/env python3
"""Training and development corpora from Flight of the Amazon Queen's voiced clips.

  fotaq.py WORK_CORPUS_DIR LEXICON [--game queen.1c] [--jobs N]

Writes WORK_CORPUS_DIR/fotaq-train and WORK_CORPUS_DIR/fotaq-dev (Kaldi style:
wav.scp, text, utt2spk, utt2dur, and report.tsv).

The game's data file queen.1c starts with "QTBL", a version "CEM10", a byte
giving the compression (1: the speech clips are MP3) and a big-endian u16
count of 21-byte table entries (12-byte zero padded name, u8 bundle, u32
offset, u32 size).  The speech clips (*.SB) pair with texts thus:

* Dialogue clips KKIIIIXn.SB: KK is the decimal talk key of a dialogue file
  *.DOG (the big-endian u16 at byte 24), IIII the hexadecimal id of a text
  entry ([u16 id][u8 length][text]), X tells whose line it is (J: Joe, the
  entries before (u16 at 42) + 20; P: the character the dialogue file is
  named after, the entries from there to (u16 at 44) + 20) and n the segment.
* Joe's responses and object descriptions JOEnnnns.SB: line 1187 + nnnn of
  QUEEN2.JAS for nnnn <= 40, line nnnn - 40 otherwise (lines from 1).
* A text is cut into segments at every "*" and the two characters after it
  (gesture codes such as *03 or *FL); segment n (from 1) is the text before
  the n-th code, a trailing text after the last code is the last segment.

* Cutaway clips NAMEsse.SB (NAME padded with "_" to 5 characters): segment
  e of string ss of NAME.CUT, which is the line of the cutaway's object ss
  (objects counted from 1; string 0 is the entry string).  Object number 0
  is Joe: his lines (an object 0 without animation list) are used.  Other
  objects are people of the game's object table, which the data does not
  name reliably: their lines are left out.

Greeting and exit lines of the dialogue files (clip names with SSSS or
XXXX) are left out, having no pairing rule.

Kept apart and never decoded: every clip of the dialogue files of the
characters in KEPT_APART (Joe's lines in them too); every clip of the
cutaways that those dialogue files start, that name their dialogue files or
are named after them, and of the cutaways these lead to; and every other
clip whose normalised text equals a normalised text of those files and
cutaways or of a cutaway line of a character not named (who could be one of
them).  The pairing is checked before anything is decoded: the MP3 size (a
constant bit rate, so the clip length) must correlate with the text length
(r about 0.8 for the dialogue clips, 0.9 for Joe's responses and cutaway
lines); far less means the rules do not fit this version of the game and
nothing is written.

Clips are decoded with sox (libsox-fmt-mp3), resampled to 16 kHz 16-bit mono,
long silences at the ends trimmed to 0.3 s; a clip is kept when its
normalised text is not empty, every word has a pronunciation in LEXICON, its
speech lasts at least 0.4 s and is spoken at 4 to 25 characters a second.
The characters in DEV form fotaq-dev; their texts are removed from
fotaq-train.  Waves are written under temporary names and renamed, and
existing ones are reused, so an interrupted run is simply started again; a
folder with its report.tsv is complete and skipped.
"""

import argparse
import multiprocessing
import os
import re
import struct
import subprocess
import sys
import time
import wave
from collections import Counter, defaultdict

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "zento-text"))
import zento_text  # noqa: E402

GAME = "/usr/share/scummvm/flight-of-the-amazon-queen/queen.1c"
RATE = 16000
JOE = "JOE"
# Kept for independent evaluation: their dialogue files are never used, nor any clip that says one of their lines.
KEPT_APART = ["WITCH", "TAM", "ORACLE", "LOU", "HENRY", "FAYE"]
# Development speakers, held out of training: two voices of median pitch 200 to 220 Hz (NAOMI, SEC) and
# two of 130 and 180 Hz (BUD, CHIEF).  Clips kept in one run: NAOMI 66 (4.0 min), SEC 90 (3.8 min),
# BUD 91 (4.2 min), CHIEF 89 (4.3 min); 336 clips, 16.3 min in all.
DEV = ["NAOMI", "SEC", "BUD", "CHIEF"]
MIN_CPS, MAX_CPS, MIN_SPEECH = 4.0, 25.0, 0.4
MIN_R = 0.6

DIALOGUE_RE = re.compile(r"^(\d\d)([0-9A-F]{4})([JP])([0-9A-F])\.SB$")
JOE_RE = re.compile(r"^JOE(\d{4})(\d)\.SB$")
CUTAWAY_RE = re.compile(r"^(?=.{8}\.SB$)([A-Z0-9]+)_*(\d\d)([0-9A-F])\.SB$")
CUT_REF_RE = re.compile(rb"([A-Za-z0-9]{1,8})\.(?:CUT|cut)")
DOG_REF_RE = re.compile(rb"([A-Za-z0-9]{1,8})\.(?:DOG|dog)")
KEPT_FILE = "kept apart: dialogue file of a kept-apart character"
KEPT_CUT = "kept apart: cutaway of a kept-apart character"
KEPT_TEXT = "kept apart: text of a kept-apart clip"
CODE_RE = re.compile(r"\*..", re.S)


def log(msg):
    print(f"fotaq: {msg}", file=sys.stderr, flush=True)


class Stage:
    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.t = time.time()
        log(f"{self.name} ...")

    def __exit__(self, *exc):
        log(f"{self.name}: {time.time() - self.t:.1f} s")


# ---------------------------------------------------------------------------------------------- game data

def read_container(data):
    """Members of queen.1c: {name: (offset, size)}."""
    if data[:4] != b"QTBL" or len(data) < 15:
        raise ValueError("not a queen.1c container (no QTBL)")
    count = struct.unpack(">H", data[13:15])[0]
    members, p = {}, 15
    for _ in range(count):
        entry = data[p:p + 21]
        if len(entry) < 21:
            raise ValueError("container table cut short")
        name = entry[:12].split(b"\0")[0].decode("ascii")
        _bundle, offset, size = struct.unpack(">BII", entry[12:21])
        if offset + size > len(data):
            raise ValueError(f"member {name} lies beyond the end of the file")
        members[name] = (offset, size)
        p += 21
    return members


def segments(text):
    """{n: segment text} of a line cut at its gesture codes, without empty ones."""
    parts = CODE_RE.split(text)
    out = {}
    for n, part in enumerate(parts, 1):
        part = part.strip()
        if part and part != "*":
            out[n] = part
    return out


def printable(raw):
    return all(32 <= b < 127 for b in raw)


def dog_records(data, start, end):
    """Text entries [u16 id][u8 length][text] in data[start:end], each ended by a zero byte or the end."""
    found, p = [], start
    while p + 3 <= end:
        length = data[p + 2]
        q = p + 3 + length
        if length >= 1 and q <= end and (q == end or data[q] == 0) and printable(data[p + 3:q]):
            found.append((struct.unpack(">H", data[p:p + 2])[0], data[p + 3:q].decode("ascii")))
            p = q
        else:
            p += 1
    return found


def parse_dog(data):
    """(talk key, {id: Joe's text}, {id: the character's text}, [every text of the file])."""
    if data[:4] != b"AmBk" or len(data) < 46:
        raise ValueError("not a dialogue bank")
    key = struct.unpack(">H", data[24:26])[0]
    joe_end = min(len(data), struct.unpack(">H", data[42:44])[0] + 20)
    reply_end = min(len(data), struct.unpack(">H", data[44:46])[0] + 20)
    joe = dict(dog_records(data, 46, joe_end))
    reply = dict(dog_records(data, joe_end, reply_end))
    every = [t for _, t in dog_records(data, 46, len(data))]
    return key, joe, reply, every


def cut_strings(body, offset, count):
    """count strings [u8 length][text] from offset; a non-empty one is followed by padding to an even offset."""
    out = []
    for _ in range(count):
        if offset >= len(body):
            return None
        length = body[offset]
        offset += 1
        raw = body[offset:offset + length]
        if len(raw) < length:
            return None
        out.append(raw.decode("latin-1"))
        if length:
            offset = (offset + length + 1) & ~1
    return out


def cut_objects(body, count, end):
    """The object numbers and animation-list fields of a cutaway's count objects.

    Each object is 17 big-endian i16 (object number, x, y, bank, animation list, execute, four limits,
    special move, animation type, from-object, x, y, room, scale), then a count of people and their
    numbers, then for an animated object its frames (an i16 header, nine i16 values; -2 ends them).
    Whether frames follow a person-like object (a number > 0 without animation list) depends on the
    game's object table, so both readings are tried: the objects must end exactly at end.  Returns the
    list of (object number, animation list), or None unless exactly one sequence of objects fits."""
    def i16(p):
        return struct.unpack(">h", body[p:p + 2])[0]

    def frames(p):
        while p + 2 <= len(body):
            header = i16(p)
            p += 2
            if header == -2:
                return p
            if header > 1000 or header < -1:
                return None
            p += 18
        return None

    def nexts(p):
        if p + 36 > len(body):
            return None, []
        v = [i16(p + 2 * k) for k in range(17)]
        people = i16(p + 34)
        if not 0 <= people <= 50:
            return None, []
        q = p + 36 + 2 * people
        number, anim, execute, from_object = v[0], v[4], v[5], v[12]
        f = frames(q) if execute else None
        if number in (-2, -3, -4) or from_object > 0:
            after = [q]                      # text, or an object copied from another: no frames
        elif anim == 0 and number > 0:
            after = [q] + ([f] if f else [])  # a person speaks, or an object is animated
        elif anim == 0:
            after = [q]
        else:
            after = [f] if execute and f else ([] if execute else [q])
        return (number, anim), after

    memo = {}

    def walk(p, i):
        if (p, i) not in memo:
            if i == count:
                memo[(p, i)] = {()} if p == end else set()
            else:
                obj, after = nexts(p)
                found = set()
                for q in after:
                    found |= {(obj,) + rest for rest in walk(q, i + 1)}
                    if len(found) > 1:
                        break
                memo[(p, i)] = found
        return memo[(p, i)]

    found = walk(12, 0)
    return list(next(iter(found))) if len(found) == 1 else None


def parse_cut(data):
    """(objects, strings) of a cutaway file; objects is None when they do not parse, both when nothing does.

    After the 20-byte bank header: u16 panel, i16 object count (negative: cannot be skipped), i16 flags,
    u16 offset of the game state (the objects end 2 bytes before it), u16 offset of the strings, u16
    offset of the bank names (offsets from the end of the bank header); then the objects.  String 0 is
    the entry string, string i is object i's line (objects counted from 1)."""
    if data[:4] != b"AmBk" or len(data) < 32:
        return None
    body = data[20:]
    count = abs(struct.unpack(">h", body[2:4])[0])
    state, strings = struct.unpack(">HH", body[6:10])
    texts = cut_strings(body, strings, count + 1)
    if texts is None:
        return None
    return cut_objects(body, count, state - 2), texts


def character_of(dog_name):
    """AND1.DOG -> AND, SPARKY7.DOG -> SPARKY."""
    return re.sub(r"\d+$", "", dog_name.rsplit(".", 1)[0].upper())


def jas_lines(data):
    return data.decode("latin-1").split("\r\n")


def pair_clips(members, read):
    """Every speech clip with its speaker and text.

    Returns (clips, kept_apart_texts, unpaired) where clips are dicts {name, kind, speaker, text, kept}
    (kept: the reason a clip is kept apart, or None); read(name) gives a member's bytes."""
    dogs = {}
    for name in sorted(members):
        if name.endswith(".DOG"):
            key, joe, reply, every = parse_dog(read(name))
            if key in dogs:
                raise ValueError(f"talk key {key} in both {dogs[key][0]} and {name}")
            dogs[key] = (name, character_of(name), joe, reply, every)
    kept_texts = []

    def keep_apart(texts):
        for t in texts:
            kept_texts.append(t)
            kept_texts.extend(segments(t).values())

    cuts = {}
    for name in sorted(members):
        if name.endswith(".CUT"):
            parsed = parse_cut(read(name))
            raw = read(name)
            cuts[name[:-4].upper()] = (parsed, {r.decode().upper() for r in CUT_REF_RE.findall(raw)},
                                       {r.decode().upper() + ".DOG" for r in DOG_REF_RE.findall(raw)})
    # Cutaways started from the kept-apart characters' dialogue files, or naming them, and those they lead
    # to, are kept apart as a whole.
    kept_cuts = set()
    for name, character, _, _, every in dogs.values():
        if character in KEPT_APART:
            keep_apart(every)
            kept_cuts |= {r.decode().upper() for r in CUT_REF_RE.findall(read(name))} & set(cuts)
    for base, (_, _, dog_refs) in cuts.items():
        if character_of(base) in KEPT_APART or any(character_of(r) in KEPT_APART for r in dog_refs):
            kept_cuts.add(base)
    grow = list(kept_cuts)
    while grow:
        for r in cuts[grow.pop()][1]:
            if r in cuts and r not in kept_cuts:
                kept_cuts.add(r)
                grow.append(r)
    jas = jas_lines(read("QUEEN2.JAS")) if "QUEEN2.JAS" in members else []
    clips, unpaired = [], Counter()
    for name in sorted(members):
        if not name.endswith(".SB"):
            continue
        m = DIALOGUE_RE.match(name)
        if m:
            key, node, side, seg = int(m.group(1)), int(m.group(2), 16), m.group(3), int(m.group(4), 16)
            if key not in dogs:
                unpaired["no dialogue file"] += 1
                continue
            _, character, joe, reply = dogs[key][:4]
            line = (joe if side == "J" else reply).get(node)
            text = segments(line).get(seg) if line is not None else None
            if text is None:
                unpaired["no dialogue text"] += 1
                continue
            clips.append(dict(name=name, kind="dialogue", speaker=JOE if side == "J" else character, text=text,
                              kept=KEPT_FILE if character in KEPT_APART else None))
            continue
        m = JOE_RE.match(name)
        if m:
            n, seg = int(m.group(1)), int(m.group(2))
            line_no = 1187 + n if n <= 40 else n - 40
            text = segments(jas[line_no - 1]).get(seg) if 0 < line_no <= len(jas) else None
            if text is None:
                unpaired["no response text"] += 1
                continue
            clips.append(dict(name=name, kind="joe", speaker=JOE, text=text, kept=None))
            continue
        m = CUTAWAY_RE.match(name)
        if m and m.group(1) in cuts:
            parsed = cuts[m.group(1)][0]
            line, seg = int(m.group(2)), int(m.group(3), 16)
            if parsed is None or parsed[0] is None or not 0 < line <= len(parsed[0]):
                if parsed is not None and 0 < line < len(parsed[1]):
                    keep_apart(segments(parsed[1][line]).values())  # whoever speaks it
                unpaired["cutaway that does not parse"] += 1
                continue
            (number, anim), text = parsed[0][line - 1], segments(parsed[1][line]).get(seg)
            if text is None:
                unpaired["no cutaway text"] += 1
            elif m.group(1) in kept_cuts:
                keep_apart([text])
                clips.append(dict(name=name, kind="cutaway", speaker=None, text=text, kept=KEPT_CUT))
            elif number == 0 and anim == 0:  # object 0 without animation: Joe speaks
                clips.append(dict(name=name, kind="cutaway", speaker=JOE, text=text, kept=None))
            else:
                keep_apart([text])  # another character, not named by the data: could be a kept-apart one
                unpaired["cutaway line of another character (speaker not named)"] += 1
        elif m:
            unpaired["cutaway without cutaway file"] += 1
        elif re.match(r"^\d\d(SSSS|XXXX)[JP]\d\.SB$", name):
            unpaired["greeting or exit line (no pairing rule)"] += 1
        else:
            unpaired["other clip"] += 1
    return clips, kept_texts, unpaired


def correlation(clips, sizes):
    lengths = np.array([len(c["text"]) for c in clips], dtype=np.float64)
    seconds = np.array([sizes[c["name"]] for c in clips], dtype=np.float64)
    if len(clips) < 20 or lengths.std() == 0 or seconds.std() == 0:
        return 0.0
    return float(np.corrcoef(lengths, seconds)[0, 1])


def select(clips, kept_texts, words, drops):
    """Clips that may be used, each given its normalised text in 'words'; drops counted by reason."""
    kept_norm = {zento_text.normalise_words(t) for t in kept_texts}
    kept_norm.discard("")
    out = []
    for c in clips:
        if c["kept"]:
            drops[c["kept"]] += 1
            continue
        sentence = zento_text.normalise_words(c["text"])
        if sentence in kept_norm:
            drops[KEPT_TEXT] += 1
            continue
        if not sentence:
            drops["empty text"] += 1
            continue
        if any(w not in words for w in sentence.split()):
            drops["word not in lexicon"] += 1
            continue
        out.append(dict(c, words=sentence))
    return out


def speaker_id(character):
    return "fotaq_" + character.lower()


def utt_id(clip):
    return f"{speaker_id(clip['speaker'])}_{clip['name'].rsplit('.', 1)[0].lower()}"


# ---------------------------------------------------------------------------------------------- audio

def decode(mp3):
    out = subprocess.run(["sox", "-V1", "-t", "mp3", "-", "-t", "raw", "-e", "float", "-b", "32", "-c", "1",
                          "-r", str(RATE), "-"], input=mp3, check=True, capture_output=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def speech_span(x, threshold=0.02):
    above = np.nonzero(np.abs(x) > threshold)[0]
    if len(above) == 0:
        return None
    return above[0], above[-1] + 1


def read_wave(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0


def write_wave(path, x, seed):
    x = x - np.mean(x)
    x = x + np.random.default_rng(seed).standard_normal(len(x)) * 10 ** (-70 / 20)  # no digital silence
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)
    return len(pcm) / RATE


def rate_check(n_chars, speech_seconds):
    """None when the reading is plausible, else the reason to drop it."""
    if speech_seconds < MIN_SPEECH:
        return "speech shorter than 0.4 s"
    if not MIN_CPS <= n_chars / speech_seconds <= MAX_CPS:
        return "characters per second outside 4-25"
    return None


def work_one(task):
    """(uid, duration or None, reason or None) for one clip: decode, check, trim and write."""
    uid, mp3, path, n_chars, seed = task
    if os.path.exists(path):
        x = read_wave(path)
        span = speech_span(x)
        reason = rate_check(n_chars, (span[1] - span[0]) / RATE) if span else "speech shorter than 0.4 s"
        if reason:
            os.remove(path)
            return uid, None, reason
        return uid, len(x) / RATE, None
    x = decode(mp3)
    span = speech_span(x)
    if span is None:
        return uid, None, "speech shorter than 0.4 s"
    reason = rate_check(n_chars, (span[1] - span[0]) / RATE)
    if reason:
        return uid, None, reason
    keep = int(0.3 * RATE)
    x = x[max(0, span[0] - keep):min(len(x), span[1] + keep)]
    return uid, write_wave(path, x, seed), None


# ---------------------------------------------------------------------------------------------- corpus

def write_listing(path, rows):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for k in sorted(rows):
            f.write(f"{k} {rows[k]}\n")
    os.replace(tmp, path)


def build(folder, clips, data, members, jobs, drops):
    """Decodes the clips into folder; returns {uid: (clip, duration)} of those kept."""
    wavdir = os.path.join(folder, "wav")
    os.makedirs(wavdir, exist_ok=True)
    by_uid = {utt_id(c): c for c in clips}
    tasks = []
    for i, (uid, c) in enumerate(sorted(by_uid.items())):
        off, size = members[c["name"]]
        tasks.append((uid, data[off:off + size], os.path.join(wavdir, uid + ".wav"), len(c["words"]), i))
    kept = {}
    with multiprocessing.Pool(jobs) as pool:
        for uid, dur, reason in pool.imap_unordered(work_one, tasks, chunksize=8):
            if reason:
                drops[reason] += 1
            else:
                kept[uid] = (by_uid[uid], dur)
    for name in os.listdir(wavdir):  # waves of an earlier run that this one does not keep
        if name[:-4] not in kept:
            os.remove(os.path.join(wavdir, name))
    return kept


def finish(folder, kept, shared, drops, title):
    listings = {"wav.scp": {}, "text": {}, "utt2spk": {}, "utt2dur": {}}
    per_speaker = defaultdict(lambda: [0, 0.0])
    for uid, (c, dur) in kept.items():
        spk = speaker_id(c["speaker"])
        listings["wav.scp"][uid] = f"wav/{uid}.wav"
        listings["text"][uid] = c["words"]
        listings["utt2spk"][uid] = spk
        listings["utt2dur"][uid] = f"{dur:.3f}"
        per_speaker[spk][0] += 1
        per_speaker[spk][1] += dur
    for name, rows in listings.items():
        write_listing(os.path.join(folder, name), rows)
    lines = ["speaker\tclips\thours"]
    for spk in sorted(per_speaker):
        n, s = per_speaker[spk]
        lines.append(f"{spk}\t{n}\t{s / 3600:.3f}")
        log(f"{title} {spk}: {n} clips, {s / 3600:.3f} h")
    total = sum(s for _, s in per_speaker.values())
    lines.append(f"total\t{len(kept)}\t{total / 3600:.3f}")
    log(f"{title}: {len(kept)} clips, {total / 3600:.3f} h")
    for head, counts in (("dropped before the split (all clips)", shared), ("dropped from this folder", drops)):
        lines.append("")
        lines.append(f"{head}\tclips")
        for reason, n in sorted(counts.items()):
            lines.append(f"{reason}\t{n}")
            log(f"{title}: {head}: {reason}: {n}")
    tmp = os.path.join(folder, "report.tsv.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(folder, "report.tsv"))


def read_kept(folder):
    """{uid: words} of a finished folder."""
    with open(os.path.join(folder, "text"), encoding="utf-8") as f:
        return dict(line.rstrip("\n").partition(" ")[::2] for line in f)


def main():
    ap = argparse.ArgumentParser(description="Flight of the Amazon Queen's clips as training and development corpora.")
    ap.add_argument("corpus", help="the work corpus folder (fotaq-train and fotaq-dev are written into it)")
    ap.add_argument("lexicon", help="word<TAB>phones")
    ap.add_argument("--game", default=GAME, help="the game's queen.1c")
    ap.add_argument("--jobs", type=int, default=8)
    args = ap.parse_args()
    start = time.time()
    train_dir = os.path.join(args.corpus, "fotaq-train")
    dev_dir = os.path.join(args.corpus, "fotaq-dev")
    if all(os.path.exists(os.path.join(d, "report.tsv")) for d in (train_dir, dev_dir)):
        log("fotaq-train and fotaq-dev exist: nothing to do")
        return 0
    if not os.path.exists(args.game):
        log(f"{args.game} not found: install flight-of-the-amazon-queen, or leave the clips out")
        return 1

    with Stage("pairing"):
        with open(args.game, "rb") as f:
            data = f.read()
        members = read_container(data)

        def read(name):
            off, size = members[name]
            return data[off:off + size]

        clips, kept_texts, unpaired = pair_clips(members, read)
        speech = sum(1 for n in members if n.endswith(".SB"))
        log(f"{speech} speech clips, {len(clips)} paired; not paired: "
            + ", ".join(f"{k} {v}" for k, v in sorted(unpaired.items())))
        sizes = {n: s for n, (_, s) in members.items()}
        usable = [c for c in clips if not c["kept"]]
        for kind in ("dialogue", "joe", "cutaway"):
            r = correlation([c for c in usable if c["kind"] == kind], sizes)
            log(f"{kind} clips: clip length against text length r = {r:.2f}")
            if r < MIN_R:
                log(f"the {kind} clips do not pair with their texts (r = {r:.2f}, about 0.8 expected): nothing written")
                return 1

    with Stage("selection"):
        with open(args.lexicon, encoding="utf-8") as f:
            words = {line.split("\t", 1)[0] for line in f}
        drops = Counter(unpaired)
        chosen = select(clips, kept_texts, words, drops)
        dev = [c for c in chosen if c["speaker"] in DEV]
        train = [c for c in chosen if c["speaker"] not in DEV]
        log(f"{len(dev)} development and {len(train)} training clips to decode")

    dev_drops = Counter()
    if not os.path.exists(os.path.join(dev_dir, "report.tsv")):
        with Stage("fotaq-dev"):
            kept = build(dev_dir, dev, data, members, args.jobs, dev_drops)
            finish(dev_dir, kept, drops, dev_drops, "fotaq-dev")
    dev_words = set(read_kept(dev_dir).values())

    with Stage("fotaq-train"):
        train_drops = Counter()
        before = len(train)
        train = [c for c in train if c["words"] not in dev_words]
        train_drops["text also in fotaq-dev"] += before - len(train)
        kept = build(train_dir, train, data, members, args.jobs, train_drops)
        finish(train_dir, kept, drops, train_drops, "fotaq-train")
    log(f"done in {time.time() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
