#!/usr/bin/env python3
"""Speaker adaptation of an English set: word error rates before and after.

    bench/adaptation/run.py [--set FILE] [--zento PATH] [--work DIR] [--jobs N]

Five test speakers whose voice settings neither training nor the
development corpus uses (recipes/en/local/synth.py lists those): espeak-ng
en-us with the variant edward, espeak-ng en (British) with the variant
andy, flite slt slowed by sox speed 0.78 (pitch and formants lowered
together), festival kal_diphone sped up by sox speed 1.28 and espeak-ng
en-us with the variant mike slowed by sox speed 0.84 (training uses sox
speeds 0.9 to 1.15, the development corpus 0.82 to 0.88 and 1.17 to 1.22
for festival only, with pitch shifts). Each reads development prompts (the prompts only; the voices
are new), with pink background noise 40 dB below the speech: an adaptation
pool of 5 minutes, of which the first 1 and 2 minutes are also used alone,
and a separate test set of 3 minutes.

For each speaker and amount of speech the script runs
  - zento adapt (unsupervised: every recognised word counts, as the set
    keeps one final hypothesis and gives no confidences),
  - zento adapt --transcripts (supervised enrolment),
and recognises the test set with the adapted set; with --graph-set (a copy
of the set that keeps several final hypotheses, as bench/graphs/evaluate.sh
makes) also zento adapt --confidence 0.5 on 2 minutes, the confidences
being the word graphs' arc posteriors; and it recognises one
long recording (the 5 minute pool, then the test sentences, 1 s apart)
with zento recognise --adapt, scoring the test part. The word error rates
(the project's scorer, bench/accuracy/scoring.py, over normalised words)
go to WORK/results.json and a table on standard output.

Every stage writes its output under a temporary name and renames it, and
is skipped when the output exists, so an interrupted run resumes. The
synthesised speech lives under WORK (default recipes/en/work/adapt).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "recipes", "en", "local"))
sys.path.insert(0, os.path.join(REPO, "bench", "accuracy"))

import scoring  # noqa: E402
import synth  # noqa: E402

RATE = 16000
SPEAKERS = {
    "espeak_en-us+edward": {"family": "espeak", "voice": "en-us+edward", "espeak_speed": 165,
                            "espeak_pitch": 40},
    "espeak_en+andy": {"family": "espeak", "voice": "en+andy", "espeak_speed": 150,
                       "espeak_pitch": 55},
    "flite_slt_speed0.78": {"family": "flite_slt", "sox_speed": 0.78},
    "festival_kal_speed1.28": {"family": "festival_kal", "sox_speed": 1.28},
    "espeak_en-us+mike_speed0.84": {"family": "espeak", "voice": "en-us+mike", "espeak_speed": 160,
                                    "espeak_pitch": 50, "sox_speed": 0.84},
}
POOL_SECONDS = 300.0
TEST_SECONDS = 180.0
AMOUNTS = [60, 120, 300]


def atomic_write(path: str, text: str) -> None:
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def render(speaker: str, setting: dict, text: str, out: str, seed: int) -> float:
    """One utterance as a 16 kHz wave; its length in seconds."""
    if os.path.exists(out):
        with wave.open(out) as w:
            return w.getnframes() / RATE
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        synth.synthesise(setting, text, raw, tmp)
        p = {"speed": setting.get("sox_speed", 1.0), "pitch": 0, "tempo": 1.0}
        x = synth.sox_process(raw, p)
    rng = np.random.default_rng(seed)
    x = x / synth.active_rms(x) * 0.1
    x = np.concatenate([np.zeros(int(0.3 * RATE)), x, np.zeros(int(0.3 * RATE))])
    x += synth.coloured_noise("pink", len(x), rng) * 0.1 * 10 ** (-40 / 20)
    peak = float(np.max(np.abs(x)))
    if peak > 0.95:
        x *= 0.95 / peak
    pcm = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    tmp = out + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, out)
    return len(pcm) / RATE


def prompts(work: str) -> list[str]:
    with open(os.path.join(REPO, "recipes", "en", "work", "text", "dev_prompts.txt")) as f:
        lines = [l.strip() for l in f if l.strip()]
    return lines


def speaker_corpus(work: str, speaker: str, lines: list[str]) -> dict:
    """The speaker's pool and test utterances: {"pool": [(wave, text)], "test": [...]}."""
    folder = os.path.join(work, speaker)
    os.makedirs(folder, exist_ok=True)
    plan_path = os.path.join(folder, "plan.json")
    if os.path.exists(plan_path):
        with open(plan_path) as f:
            return json.load(f)
    order = list(range(len(lines)))
    random.Random(hashlib.md5(speaker.encode()).hexdigest()).shuffle(order)
    warm_up = os.path.join(folder, "warmup.wav")
    render(speaker, SPEAKERS[speaker], lines[order[0]], warm_up, 999)
    plan = {"warmup": warm_up, "pool": [], "test": []}
    seconds = {"pool": 0.0, "test": 0.0}
    for n, i in enumerate(order[1:]):
        part = "pool" if seconds["pool"] < POOL_SECONDS else "test"
        if part == "test" and seconds["test"] >= TEST_SECONDS:
            break
        out = os.path.join(folder, f"{part}{n:03d}.wav")
        length = render(speaker, SPEAKERS[speaker], lines[i], out, n)
        plan[part].append([out, lines[i], length])
        seconds[part] += length
    atomic_write(plan_path, json.dumps(plan, indent=1))
    return plan


def run(cmd: list[str], out: str) -> None:
    """Runs cmd with its standard output into out (skipped when out exists)."""
    if os.path.exists(out):
        return
    tmp = out + ".tmp"
    with open(tmp, "w") as f, open(out + ".err", "w") as err:
        subprocess.run(cmd, stdout=f, stderr=err, check=True)
    os.replace(tmp, out)


def hypotheses(path: str, since: float = -1.0) -> dict[str, list[str]]:
    words: dict[str, list[str]] = {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or float(fields[1]) < since:
                continue
            words.setdefault(fields[0], []).extend(fields[3].split() if len(fields) > 3 else [])
    return words


def wer(refs: dict[str, list[str]], hyps: dict[str, list[str]]) -> tuple[float, int]:
    errors = words = 0
    for utt, ref in refs.items():
        c = scoring.count(ref, hyps.get(utt, []))
        errors += c.substitutions + c.deletions + c.insertions
        words += len(ref)
    return 100.0 * errors / max(words, 1), words


def long_recording(folder: str, plan: dict) -> tuple[str, float]:
    """The pool then the test utterances in one wave, 1 s apart; the test part's start."""
    out = os.path.join(folder, "long.wav")
    gap = np.zeros(RATE, dtype="<i2")
    parts, start, test_start = [], 0, 0.0
    for part in ("pool", "test"):
        if part == "test":
            test_start = start / RATE
        for wav, _, _ in plan[part]:
            with wave.open(wav) as w:
                parts.append(np.frombuffer(w.readframes(w.getnframes()), dtype="<i2"))
            parts.append(gap)
            start += len(parts[-2]) + len(gap)
    if not os.path.exists(out):
        tmp = out + ".tmp"
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(np.concatenate(parts).tobytes())
        os.replace(tmp, out)
    return out, test_start


def evaluate(args, speaker: str, plan: dict) -> dict:
    folder = os.path.join(args.work, speaker)
    zento = args.zento
    test_waves = [p[0] for p in plan["test"]]
    refs = {p[0]: p[1].split() for p in plan["test"]}
    warm = plan["warmup"]
    result = {"speaker": speaker, "test_words": 0,
              "test_seconds": round(sum(p[2] for p in plan["test"]), 1)}
    base = os.path.join(folder, "before.txt")
    run([zento, "recognise", "-q", "--set", args.set, "--warm-up", warm] + test_waves, base)
    result["before"], result["test_words"] = wer(refs, hypotheses(base))
    for seconds in AMOUNTS:
        chosen, total = [], 0.0
        for wav, text, length in plan["pool"]:
            if total >= seconds - 1.0:
                break
            chosen.append((wav, text))
            total += length
        waves = [w for w, _ in chosen]
        # Enrolment needs transcripts in the set's words.
        known = [(w, t) for w, t in chosen if all(x in args.vocabulary for x in t.split())]
        for mode in ("unsupervised", "supervised"):
            adapted = os.path.join(folder, f"{mode}{seconds}.set")
            cmd = [zento, "adapt", "-q", "--set", args.set, "--out", adapted, "--warm-up", warm]
            if mode == "supervised":
                tr = os.path.join(folder, f"transcripts{seconds}.txt")
                atomic_write(tr, "".join(f"{w} {t}\n" for w, t in known))
                cmd += ["--transcripts", tr]
            if not os.path.exists(adapted):
                used = [w for w, _ in known] if mode == "supervised" else waves
                subprocess.run(cmd + used, check=True, stdout=subprocess.DEVNULL)
            out = os.path.join(folder, f"{mode}{seconds}.txt")
            run([zento, "recognise", "-q", "--set", adapted, "--warm-up", warm] + test_waves, out)
            result[f"{mode}_{seconds}"] = wer(refs, hypotheses(out))[0]
            result[f"{mode}_{seconds}_pool_seconds"] = round(total, 1)
    if args.graph_set:
        chosen, total = [], 0.0
        for wav, text, length in plan["pool"]:
            if total >= 119.0:
                break
            chosen.append(wav)
            total += length
        adapted = os.path.join(folder, "confident120.set")
        if not os.path.exists(adapted):
            subprocess.run([zento, "adapt", "-q", "--set", args.graph_set, "--out", adapted,
                            "--confidence", "0.5", "--warm-up", warm] + chosen, check=True,
                           stdout=subprocess.DEVNULL)
        out = os.path.join(folder, "confident120.txt")
        run([zento, "recognise", "-q", "--set", adapted, "--warm-up", warm] + test_waves, out)
        result["confident_120"] = wer(refs, hypotheses(out))[0]
        out = os.path.join(folder, "graph-before.txt")
        run([zento, "recognise", "-q", "--set", args.graph_set, "--warm-up", warm] + test_waves,
            out)
        result["graph_before"] = wer(refs, hypotheses(out))[0]
    # One long recording, adapted while it is recognised.
    long_wave, test_start = long_recording(folder, plan)
    live = os.path.join(folder, "live.txt")
    # The pauses between the sentences end utterances (half a second).
    breaks = ["--silence-break", "50"]
    run([zento, "recognise", "-q", "--adapt", "--adapt-every", str(args.adapt_every), "--set",
         args.set] + breaks + [long_wave], live)
    plain = os.path.join(folder, "long.txt")
    run([zento, "recognise", "-q", "--set", args.set] + breaks + [long_wave], plain)
    ref_words = [w for p in plan["test"] for w in p[1].split()]
    live_words = [w for ws in hypotheses(live, test_start - 0.5).values() for w in ws]
    plain_words = [w for ws in hypotheses(plain, test_start - 0.5).values() for w in ws]
    result["long_before"] = wer({"t": ref_words}, {"t": plain_words})[0]
    result["long_adapt"] = wer({"t": ref_words}, {"t": live_words})[0]
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--set", default=os.path.join(REPO, "sets", "en", "en.set"))
    parser.add_argument("--zento", default=os.path.join(REPO, "build", "tools", "zento"))
    parser.add_argument("--work", default=os.path.join(REPO, "recipes", "en", "work", "adapt"))
    parser.add_argument("--jobs", type=int, default=5)
    parser.add_argument("--adapt-every", type=int, default=10)
    parser.add_argument("--graph-set", default="")
    args = parser.parse_args()
    args.set, args.zento, args.work = (os.path.abspath(p) for p in (args.set, args.zento, args.work))
    if args.graph_set:
        args.graph_set = os.path.abspath(args.graph_set)
    os.makedirs(args.work, exist_ok=True)
    lines = prompts(args.work)
    listing = subprocess.run([args.zento, "words", "--set", args.set], check=True,
                             capture_output=True, text=True).stdout
    args.vocabulary = {line.split("\t")[0] for line in listing.splitlines()}

    def one(speaker: str) -> dict:
        plan = speaker_corpus(args.work, speaker, lines)
        return evaluate(args, speaker, plan)

    with ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, SPEAKERS))
    atomic_write(os.path.join(args.work, "results.json"), json.dumps(results, indent=1))
    keys = ["before"] + [f"{m}_{s}" for s in AMOUNTS for m in ("unsupervised", "supervised")] + \
           ["long_before", "long_adapt"] + (["graph_before", "confident_120"] if args.graph_set else [])
    print("| speaker | test words | " + " | ".join(keys) + " |")
    print("|---|---|" + "---|" * len(keys))
    for r in results:
        print(f"| {r['speaker']} | {r['test_words']} | " +
              " | ".join(f"{r[k]:.1f}" for k in keys) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
