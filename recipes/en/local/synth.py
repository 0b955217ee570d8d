#!/usr/bin/env python3
"""Synthesis stage of the English recipe: a speech corpus from text prompts.

  synth.py train PROMPTS.tsv OUTDIR [--hours H]   training corpus
  synth.py dev   PROMPTS.tsv OUTDIR               development corpus

PROMPTS.tsv holds source<TAB>sentence lines (normalised text).  OUTDIR gets
wav/<utt>.wav (16 kHz 16-bit mono), wav.scp, text, utt2spk, utt2dur and
plan.tsv, the per-utterance plan drawn from a seeded generator (so a rerun
makes the same corpus).  An utterance whose wave exists is skipped, waves are
written under a temporary name and renamed, and the listing files are written
last: an interrupted run resumes where it stopped.

Each utterance is spoken by one voice setting (flite slt, rms and kal16,
festival kal_diphone and cmu_us_slt_arctic_hts, espeak-ng accents with voice
variants, speed and pitch) and then processed: sox speed, pitch and
sometimes tempo (together a vocal-tract-length like change), resampling to
16 kHz, a lead-in and tail of 0.2 to 0.6 s, light background noise 30 to
45 dB below the speech, a gain of -12 to +3 dB limited so that nothing
clips, and in about 8 % of the utterances a short non-speech event (noise
burst, click or hum) before or after the sentence, marked <noise> in the
transcript.  The development corpus uses voice settings that training never
uses: held-out espeak-ng variants and accent, and flite and festival voices
at speeds and pitches outside the training ranges.
"""

import argparse
import hashlib
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

RATE = 16000

ESPEAK_TRAIN_ACCENTS = ["en-us", "en", "en-gb-x-rp", "en-gb-scotland", "en-029", "en-gb-x-gbclan", "en-us-nyc"]
ESPEAK_TRAIN_VARIANTS = ["", "klatt", "klatt2", "klatt4", "klatt6", "m1", "m2", "m3", "m4", "m5", "m6",
                         "f1", "f2", "f3", "f5"]
ESPEAK_DEV_ACCENTS = ["en-gb-x-gbcwmd"]           # never in training
ESPEAK_DEV_VARIANTS = ["klatt3", "klatt5", "m7", "m8", "f4"]  # never in training

# Training mix: share of the utterances per voice family.
TRAIN_MIX = [("flite_slt", 0.10), ("flite_rms", 0.10), ("flite_kal16", 0.08), ("festival_kal", 0.08),
             ("festival_slt_hts", 0.12), ("espeak", 0.52)]
DEV_MIX = [("flite_slt", 0.12), ("flite_rms", 0.12), ("flite_kal16", 0.12), ("festival_kal", 0.12),
           ("festival_slt_hts", 0.12), ("espeak", 0.40)]
# Share of the training prompts per text source.
SOURCE_MIX = {"fortune": 0.30, "bible": 0.30, "wordnet": 0.35, "devil": 0.05}

SECONDS_PER_WORD = 0.30  # rough length of synthetic speech, for planning only
NOISE_EVENT_SHARE = 0.08


def log(msg):
    print(f"synth: {msg}", file=sys.stderr, flush=True)


def seeded(*keys):
    h = hashlib.sha256("/".join(str(k) for k in keys).encode()).digest()
    return random.Random(int.from_bytes(h[:8], "big"))


# ---------------------------------------------------------------- planning

def choose_voice(rng, mix, dev, wide=False):
    r, acc = rng.random(), 0.0
    family = mix[-1][0]
    for name, share in mix:
        acc += share
        if r < acc:
            family = name
            break
    setting = {"family": family}
    if family == "espeak":
        if dev:
            if rng.random() < 0.3:
                accent = rng.choice(ESPEAK_DEV_ACCENTS)
                variant = rng.choice(ESPEAK_TRAIN_VARIANTS + ESPEAK_DEV_VARIANTS)
            else:
                accent = rng.choice(ESPEAK_TRAIN_ACCENTS)
                variant = rng.choice(ESPEAK_DEV_VARIANTS)
        else:
            accent = rng.choice(ESPEAK_TRAIN_ACCENTS)
            # the klatt variants sound closest to speech: a larger share
            variant = rng.choice(ESPEAK_TRAIN_VARIANTS + ["klatt", "klatt2", "klatt4", "klatt6"])
        setting["voice"] = accent + ("+" + variant if variant else "")
        setting["espeak_speed"] = rng.randint(140, 190)
        setting["espeak_pitch"] = rng.randint(30, 70)
        spk = "espeak_" + setting["voice"]
        base = "espeak_" + accent
    else:
        spk = base = family
        if dev and family.startswith("flite"):
            # synthesis-level speed and pitch never used in training
            setting["stretch"] = rng.choice([0.8, 0.83, 1.22, 1.28])
            setting["f0"] = rng.choice([80, 95, 190, 230]) if family != "flite_slt" else rng.choice([130, 250, 270])
        elif wide and family.startswith("flite") and rng.random() < 0.6:
            # the synthesiser's own duration and mean pitch, over a range that
            # covers the development settings without using them
            setting["stretch"] = round(rng.uniform(0.78, 1.32), 3)
            setting["f0"] = int(rng.uniform(75, 240) if family != "flite_slt" else rng.uniform(120, 285))
    return setting, spk, base


def choose_processing(rng, dev, setting, wide=False):
    p = {}
    family = setting["family"]
    if wide:
        # wider speed and pitch ranges than the main training corpus: a
        # voice may be faster, slower, higher or lower than any seen before
        p["speed"] = round(rng.uniform(0.80, 1.25), 3)
        p["pitch"] = int(rng.uniform(-480, 480))
    elif dev and family.startswith("festival"):
        # speeds and pitch shifts outside the training ranges
        p["speed"] = round(rng.choice([rng.uniform(0.82, 0.88), rng.uniform(1.17, 1.22)]), 3)
        p["pitch"] = int(rng.choice([-1, 1]) * rng.uniform(320, 420))
    elif dev and family.startswith("flite"):
        # the synthesiser's own speed and pitch are already outside them
        p["speed"] = round(rng.uniform(0.97, 1.03), 3)
        p["pitch"] = int(rng.uniform(-100, 100))
    else:
        p["speed"] = round(rng.uniform(0.90, 1.15), 3)
        p["pitch"] = int(rng.uniform(-300, 300))
    p["tempo"] = round(rng.uniform(0.88, 1.12), 3) if rng.random() < 0.2 else 1.0
    p["lead"] = round(rng.uniform(0.2, 0.6), 3)
    p["tail"] = round(rng.uniform(0.2, 0.6), 3)
    p["noise"] = rng.choice(["white", "pink", "brown"])
    p["noise_db"] = round(rng.uniform(-45, -30), 1)
    p["gain_db"] = round(rng.uniform(-12, 3), 1)
    if rng.random() < NOISE_EVENT_SHARE:
        p["event"] = rng.choice(["pink", "brown", "click", "hum"])
        p["event_at"] = rng.choice(["before", "after"])
        p["event_len"] = round(rng.uniform(0.15, 0.5), 3)
        p["event_pause"] = round(rng.uniform(0.15, 0.4), 3)
        p["event_db"] = round(rng.uniform(-18, -4), 1)
    p["seed"] = rng.randrange(1 << 30)
    return p


def encode(d):
    return ";".join(f"{k}={v}" for k, v in sorted(d.items()))


def decode(s):
    out = {}
    for item in s.split(";"):
        k, v = item.split("=", 1)
        try:
            out[k] = int(v)
        except ValueError:
            try:
                out[k] = float(v)
            except ValueError:
                out[k] = v
    return out


def read_prompts(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "\t" in line:
                src, s = line.rstrip("\n").split("\t", 1)
                rows.append((src, s))
    return rows


def plan_train(prompts, hours):
    by_source = {}
    for src, s in prompts:
        by_source.setdefault(src, []).append(s)
    for src in by_source:
        seeded("shuffle", src).shuffle(by_source[src])
    budget = hours * 3600.0
    order = []
    shares = {src: SOURCE_MIX.get(src, 0.05) for src in by_source}
    used = {src: 0 for src in by_source}
    total = 0.0
    rng = seeded("sources")
    while total < budget and any(used[s] < len(by_source[s]) for s in by_source):
        src = rng.choices(list(shares), weights=list(shares.values()))[0]
        if used[src] >= len(by_source[src]):
            continue
        s = by_source[src][used[src]]
        used[src] += 1
        order.append(s)
        total += SECONDS_PER_WORD * len(s.split()) + 0.8
    return order


def make_plan(kind, prompts, hours, skip=frozenset()):
    if kind == "wide":
        # prompts that the main training corpus does not speak
        sentences = [s for s in plan_train(prompts, hours + 40.0) if s not in skip]
        budget, total, chosen = hours * 3600.0, 0.0, []
        for s in sentences:
            if total >= budget:
                break
            chosen.append(s)
            total += SECONDS_PER_WORD * len(s.split()) + 0.8
        sentences, prefix, mix = chosen, "tw", TRAIN_MIX
    elif kind == "train":
        sentences = plan_train(prompts, hours)
        prefix, mix = "tr", TRAIN_MIX
    else:
        sentences = [s for _, s in prompts]
        prefix, mix = "dv", DEV_MIX
    rows = []
    for i, s in enumerate(sentences):
        rng = seeded(kind, i, s)
        setting, spk, base = choose_voice(rng, mix, kind == "dev", kind == "wide")
        proc = choose_processing(rng, kind == "dev", setting, kind == "wide")
        uid = f"{prefix}{i:06d}"
        rows.append((uid, base if kind == "dev" else spk, spk, encode(setting), encode(proc), s))
    return rows


# --------------------------------------------------------------- synthesis

def synthesise(setting, text, out_wav, tmpdir):
    fam = setting["family"]
    if fam.startswith("flite"):
        voice = fam.split("_", 1)[1]
        cmd = ["flite", "-voice", voice]
        if "stretch" in setting:
            cmd += ["--setf", f"duration_stretch={setting['stretch']}", "--setf", f"int_f0_target_mean={setting['f0']}"]
        cmd += ["-t", text, "-o", out_wav]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elif fam.startswith("festival"):
        voice = "(voice_kal_diphone)" if fam == "festival_kal" else "(voice_cmu_us_slt_arctic_hts)"
        txt = os.path.join(tmpdir, "in.txt")
        with open(txt, "w") as f:
            f.write(text + "\n")
        subprocess.run(["text2wave", "-eval", voice, "-o", out_wav, txt], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        subprocess.run(["espeak-ng", "-v", setting["voice"], "-s", str(setting["espeak_speed"]),
                        "-p", str(setting["espeak_pitch"]), "-w", out_wav, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sox_process(in_wav, p):
    """Speed, pitch, tempo and resampling with sox: float samples at 16 kHz."""
    effects = ["remix", "-", "speed", str(p["speed"]), "pitch", str(p["pitch"])]
    if p["tempo"] != 1.0:
        effects += ["tempo", "-s", str(p["tempo"])]
    effects += ["rate", "-h", str(RATE)]
    out = subprocess.run(["sox", "-V1", in_wav, "-t", "raw", "-e", "float", "-b", "32", "-c", "1", "-"] + effects,
                         check=True, capture_output=True).stdout
    return np.frombuffer(out, dtype=np.float32).astype(np.float64)


def coloured_noise(kind, n, rng):
    white = rng.standard_normal(n + 1)
    if kind == "white":
        x = white[:n]
    elif kind == "brown":
        x = np.cumsum(white)[:n]
        x -= np.convolve(x, np.ones(801) / 801, mode="same")  # keep it from drifting
    else:  # pink: 1/f spectrum
        spectrum = np.fft.rfft(white[:n])
        f = np.arange(len(spectrum), dtype=np.float64)
        f[0] = 1.0
        x = np.fft.irfft(spectrum / np.sqrt(f), n)
    rms = np.sqrt(np.mean(x * x)) if n else 1.0
    return x / (rms if rms > 0 else 1.0)


def noise_event(kind, seconds, rng):
    n = max(1, int(seconds * RATE))
    t = np.arange(n) / RATE
    if kind == "click":
        x = np.zeros(n)
        for _ in range(rng.integers(1, 4)):
            at = rng.integers(0, max(1, n - 400))
            length = int(rng.integers(40, 400))
            x[at:at + length] += rng.standard_normal(length) * np.exp(-np.arange(length) / (length / 5.0))
    elif kind == "hum":
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.98, 1.02)
        x = sum(np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.28)) / k for k in range(1, 6))
    else:
        x = coloured_noise(kind, n, rng)
    fade = min(n // 2, int(0.02 * RATE))
    if fade > 0 and kind != "click":
        ramp = np.linspace(0.0, 1.0, fade)
        x[:fade] *= ramp
        x[-fade:] *= ramp[::-1]
    rms = np.sqrt(np.mean(x * x))
    return x / (rms if rms > 0 else 1.0)


def active_rms(x):
    """RMS over the louder frames (speech), ignoring silences."""
    frames = len(x) // 160
    if frames == 0:
        return max(1e-9, float(np.sqrt(np.mean(x * x)))) if len(x) else 1e-9
    e = np.mean(x[: frames * 160].reshape(frames, 160) ** 2, axis=1)
    top = np.sort(e)[frames // 2:]
    return max(1e-9, float(np.sqrt(np.mean(top))))


def render(row, outdir, tmpdir):
    uid, _, _, setting_s, proc_s, text = row
    final = os.path.join(outdir, "wav", uid + ".wav")
    if os.path.exists(final):
        return uid, None
    setting, p = decode(setting_s), decode(proc_s)
    raw = os.path.join(tmpdir, "raw.wav")
    synthesise(setting, text, raw, tmpdir)
    speech = sox_process(raw, p)
    if len(speech) < RATE // 10:
        raise RuntimeError(f"{uid}: the synthesiser produced no speech")
    rng = np.random.default_rng(p["seed"])
    speech = speech / active_rms(speech) * 0.1  # about -20 dB full scale
    parts = [np.zeros(int(p["lead"] * RATE))]
    if "event" in p:
        ev = noise_event(p["event"], p["event_len"], rng) * 0.1 * 10 ** (p["event_db"] / 20)
        pause = np.zeros(int(p["event_pause"] * RATE))
        parts += [ev, pause, speech] if p["event_at"] == "before" else [speech, pause, ev]
    else:
        parts.append(speech)
    parts.append(np.zeros(int(p["tail"] * RATE)))
    x = np.concatenate(parts)
    x += coloured_noise(p["noise"], len(x), rng) * 0.1 * 10 ** (p["noise_db"] / 20)
    gain = 10 ** (p["gain_db"] / 20)
    peak = float(np.max(np.abs(x))) * gain
    if peak > 0.95:
        gain *= 0.95 / peak
    pcm = np.clip(np.round(x * gain * 32767), -32768, 32767).astype("<i2")
    tmp = final + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, final)
    return uid, len(pcm) / RATE


_TMP = None


def _init_worker(root):
    global _TMP
    _TMP = tempfile.mkdtemp(dir=root)


def _work(args):
    row, outdir = args
    try:
        return render(row, outdir, _TMP)
    except Exception as e:  # reported and counted by the parent; the rest goes on
        return row[0], f"error: {e}"


def transcript(row):
    p = decode(row[4])
    if "event" in p:
        return "<noise> " + row[5] if p["event_at"] == "before" else row[5] + " <noise>"
    return row[5]


def collect(results, total, what, every=500, jobs=0, say=None):
    """Counts the (utterance, result) pairs of a worker pool as they come:
    a result is the seconds of audio written, 0 for a wave already there, or
    a message for a failure (logged). Logs the progress every `every` results
    and at the end (with the speed per process when jobs is given); returns
    (done, failed, seconds of audio). say: the logger (default this
    script's)."""
    say = say or log
    start, done, failed, audio = time.time(), 0, 0, 0.0
    for uid, result in results:
        done += 1
        if isinstance(result, str):
            failed += 1
            say(f"{uid}: {result}")
        elif result:
            audio += result
        if done % every == 0 or done == total:
            el = time.time() - start
            speed = f"{audio / max(el, 1e-9):.0f}x real time"
            if jobs:
                speed += f", {audio / max(el, 1e-9) / jobs:.2f}x per process"
            say(f"{done}/{total} {what}, {audio / 3600:.2f} h new audio in {el / 60:.1f} min"
                f" ({speed}), {failed} failed")
    return done, failed, audio


def write_atomic(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def wave_seconds(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


def main():
    ap = argparse.ArgumentParser(description="Synthesises a speech corpus from prompts.")
    ap.add_argument("kind", choices=["train", "wide", "dev"])
    ap.add_argument("prompts")
    ap.add_argument("outdir")
    ap.add_argument("--hours", type=float, default=25.0, help="planned training audio (train only)")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--limit", type=int, default=0, help="render only the first N planned utterances (a trial)")
    ap.add_argument("--skip-plan", help="wide only: the plan.tsv of the main training corpus, whose prompts are not spoken again")
    args = ap.parse_args()
    os.makedirs(os.path.join(args.outdir, "wav"), exist_ok=True)
    plan_path = os.path.join(args.outdir, "plan.tsv")
    if os.path.exists(plan_path):
        with open(plan_path, encoding="utf-8") as f:
            rows = [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
        log(f"{len(rows)} utterances planned earlier")
    else:
        skip = set()
        if args.skip_plan:
            with open(args.skip_plan, encoding="utf-8") as f:
                skip = {line.rstrip("\n").split("\t")[-1] for line in f if line.strip()}
        rows = make_plan(args.kind, read_prompts(args.prompts), args.hours, frozenset(skip))
        write_atomic(plan_path, ("\t".join(r) for r in rows))
        log(f"{len(rows)} utterances planned")
    todo = rows[: args.limit] if args.limit else rows
    tmproot = tempfile.mkdtemp(prefix="zento-synth-")
    with multiprocessing.Pool(args.jobs, initializer=_init_worker, initargs=(tmproot,)) as pool:
        collect(pool.imap_unordered(_work, ((r, args.outdir) for r in todo), chunksize=4), len(todo),
                "utterances")
    shutil.rmtree(tmproot, ignore_errors=True)
    present = [r for r in rows if os.path.exists(os.path.join(args.outdir, "wav", r[0] + ".wav"))]
    if len(present) < len(rows):
        log(f"{len(rows) - len(present)} utterances missing: rerun to complete")
        if not args.limit:
            return 1
        return 0
    write_atomic(os.path.join(args.outdir, "wav.scp"), (f"{r[0]} wav/{r[0]}.wav" for r in rows))
    write_atomic(os.path.join(args.outdir, "text"), (f"{r[0]} {transcript(r)}" for r in rows))
    write_atomic(os.path.join(args.outdir, "utt2spk"), (f"{r[0]} {r[1]}" for r in rows))
    if args.kind == "dev":
        write_atomic(os.path.join(args.outdir, "utt2setting"), (f"{r[0]} {r[2]}" for r in rows))
    durs = [(r[0], wave_seconds(os.path.join(args.outdir, "wav", r[0] + ".wav"))) for r in rows]
    write_atomic(os.path.join(args.outdir, "utt2dur"), (f"{u} {d:.3f}" for u, d in durs))
    log(f"complete: {len(rows)} utterances, {sum(d for _, d in durs) / 3600:.2f} h")
    return 0


if __name__ == "__main__":
    sys.exit(main())
