#!/usr/bin/env python3
"""Neural-TTS corpus of the English recipe: piper voices, many speakers.

  piper.py train PROMPTS.tsv OUTDIR [--hours H] [--jobs N]   training corpus
  piper.py dev   PROMPTS.tsv OUTDIR [--jobs N]               development corpus

The script makes its own Python environment, WORK/venv-piper, with the
packages of ../piper-requirements.txt (WORK is --work, by default two folders
above OUTDIR, e.g. recipes/en/work for recipes/en/work/corpus/piper-train),
and runs itself again inside it.  Voices are fetched by name from the model
hub repository rhasspy/piper-voices into WORK/piper-voices; a voice the hub
does not serve is left out and reported.

Every (voice, speaker id) pair is a speaker.  A fixed, seeded set of
speakers is held out for development: some of each multi-speaker voice and
one whole single-speaker voice.  Training spreads its hours evenly over all
other speakers; development speaks every development prompt once, round-robin
over the held-out speakers, and nothing else.  Each utterance gets, from a
generator seeded by the utterance, a speaking rate (length_scale 0.85 to
1.2), generator and duration noise around the voice's own settings, and, as
in synth.py, resampling to 16 kHz, a lead-in and tail of 0.15 to 0.5 s, white,
pink or brown background noise 30 to 45 dB below the speech and a gain of -12
to +3 dB held below clipping.

OUTDIR gets wav/<utt>.wav, wav.scp, text (the prompt), utt2spk
(piper_<voice>_<speaker>), utt2dur, plan.tsv (the plan of every utterance),
heldout (the held-out speakers) and voices (which voices were used, and how
many speakers each gave to training and development).  Waves that exist are
kept, waves are written under a temporary name and renamed, and the listings
are written last, so an interrupted run is simply started again.

en_US-john-medium is kept apart for independent evaluation: it is never
fetched or used.
"""

import argparse
import heapq
import json
import multiprocessing
import os
import subprocess
import sys
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth  # noqa: E402  (noise, levels, listings: the same as the other corpora)

RATE = 16000
REPO = "rhasspy/piper-voices"
HERE = os.path.dirname(os.path.abspath(__file__))
REQUIREMENTS = os.path.join(HERE, "..", "piper-requirements.txt")

# Kept apart for independent evaluation: never fetched, planned or spoken.
KEPT_APART = frozenset(["en_US-john-medium"])

VOICES = [
    # several speakers each
    "en_US-libritts_r-medium", "en_GB-vctk-medium", "en_US-arctic-medium", "en_US-l2arctic-medium",
    # one speaker each
    "en_US-ljspeech-medium", "en_GB-cori-high", "en_US-lessac-medium", "en_US-amy-medium", "en_US-ryan-medium",
    "en_GB-alan-medium", "en_GB-northern_english_male-medium", "en_GB-jenny_dioco-medium",
    "en_US-hfc_female-medium", "en_US-hfc_male-medium", "en_GB-southern_english_female-low",
    "en_US-kusal-medium", "en_GB-semaine-medium",
]
# Speakers of each multi-speaker voice held out for development.
HELD_OUT_COUNTS = {"en_US-libritts_r-medium": 30, "en_GB-vctk-medium": 6, "en_US-arctic-medium": 2,
                   "en_US-l2arctic-medium": 2}
# The single-speaker voice held out whole: the first of these that is there.
HELD_OUT_VOICE_CHOICES = ["en_GB-cori-high", "en_US-kusal-medium", "en_GB-alan-medium", "en_US-hfc_male-medium"]

SECONDS_PER_WORD = 0.325  # length of piper speech at length_scale 1 (ljspeech, cori), for planning only
SOURCE_MIX = synth.SOURCE_MIX


def log(msg):
    print(f"piper: {msg}", file=sys.stderr, flush=True)


seeded = synth.seeded
encode, decode = synth.encode, synth.decode
read_prompts, write_atomic, wave_seconds = synth.read_prompts, synth.write_atomic, synth.wave_seconds


def voice_files(name):
    """Paths in the hub repository: en_US-amy-medium -> en/en_US/amy/medium/en_US-amy-medium.onnx(.json)."""
    locale, rest = name.split("-", 1)
    base, quality = rest.rsplit("-", 1)
    folder = f"{locale.split('_')[0]}/{locale}/{base}/{quality}"
    return f"{folder}/{name}.onnx", f"{folder}/{name}.onnx.json"


# ---------------------------------------------------------------- planning
# A voice is described by its name and its configuration (the .onnx.json
# dictionary); a speaker is (voice, label, id), label being the name in the
# voice's speaker_id_map ("0" for a single-speaker voice).

def speakers_of(name, config):
    ids = config.get("speaker_id_map") or {}
    if int(config.get("num_speakers", 1)) > 1 and ids:
        return sorted(((name, str(label), int(sid)) for label, sid in ids.items()), key=lambda s: s[2])
    return [(name, "0", 0)]


def speaker_name(spk):
    return f"piper_{spk[0]}_{spk[1]}"


def held_out(voices):
    """The development speakers of the voices given ({name: config}), a sorted list."""
    out = []
    for name in sorted(voices):
        spks = speakers_of(name, voices[name])
        if len(spks) > 1:
            k = min(HELD_OUT_COUNTS.get(name, max(1, len(spks) // 30)), len(spks) - 1)
            out += seeded("held-out", name).sample(spks, k)
    singles = [n for n in HELD_OUT_VOICE_CHOICES if n in voices and len(speakers_of(n, voices[n])) == 1]
    if singles:
        out += speakers_of(singles[0], voices[singles[0]])
    return sorted(out)


def train_speakers(voices):
    dev = set(held_out(voices))
    return [s for name in sorted(voices) if name not in KEPT_APART
            for s in speakers_of(name, voices[name]) if s not in dev]


def mixed_sentences(prompts):
    """The training prompts in a seeded order mixed over the text sources (a generator)."""
    by_source = {}
    for src, s in prompts:
        by_source.setdefault(src, []).append(s)
    for src in by_source:
        seeded("piper-shuffle", src).shuffle(by_source[src])
    shares = {src: SOURCE_MIX.get(src, 0.05) for src in sorted(by_source)}
    used = {src: 0 for src in by_source}
    rng = seeded("piper-sources")
    while any(used[s] < len(by_source[s]) for s in by_source):
        src = rng.choices(list(shares), weights=list(shares.values()))[0]
        if used[src] < len(by_source[src]):
            used[src] += 1
            yield by_source[src][used[src] - 1]


def choose_processing(rng):
    return {
        "length_scale": round(rng.uniform(0.85, 1.2), 3),
        "noise_scale_factor": round(rng.uniform(0.75, 1.25), 3),
        "noise_w_factor": round(rng.uniform(0.75, 1.25), 3),
        "lead": round(rng.uniform(0.15, 0.5), 3),
        "tail": round(rng.uniform(0.15, 0.5), 3),
        "noise": rng.choice(["white", "pink", "brown"]),
        "noise_db": round(rng.uniform(-45, -30), 1),
        "gain_db": round(rng.uniform(-12, 3), 1),
        "seed": rng.randrange(1 << 30),
    }


def estimate_seconds(text, p, seconds_per_word=SECONDS_PER_WORD):
    return seconds_per_word * len(text.split()) * p["length_scale"] + p["lead"] + p["tail"]


def plan_row(uid, spk, voices, p, text):
    inference = voices[spk[0]].get("inference", {})
    q = dict(p)
    # around the voice's own settings
    q["length_scale"] = round(q["length_scale"] * float(inference.get("length_scale", 1.0)), 3)
    q["noise_scale"] = round(q.pop("noise_scale_factor") * float(inference.get("noise_scale", 0.667)), 3)
    q["noise_w"] = round(q.pop("noise_w_factor") * float(inference.get("noise_w", 0.8)), 3)
    return (uid, speaker_name(spk), spk[0], str(spk[2]), encode(q), text)


def make_plan(kind, prompts, voices, hours=0.0, seconds_per_word=SECONDS_PER_WORD):
    """Rows (utt, speaker, voice, speaker id, processing, text) of the corpus `kind`."""
    voices = {n: c for n, c in voices.items() if n not in KEPT_APART}
    rows = []
    if kind == "dev":
        spks = held_out(voices)
        if not spks:
            raise SystemExit("piper: no held-out speaker among the voices")
        seeded("piper-dev-order").shuffle(spks)
        for i, (_, text) in enumerate(prompts):
            p = choose_processing(seeded("piper-dev", i, text))
            rows.append(plan_row(f"pd{i:06d}", spks[i % len(spks)], voices, p, text))
        return rows
    spks = train_speakers(voices)
    if not spks:
        raise SystemExit("piper: no training speaker among the voices")
    seeded("piper-train-order").shuffle(spks)
    # each sentence goes to the speaker with the least planned speech so far
    heap = [(0.0, rank) for rank in range(len(spks))]
    budget, total = hours * 3600.0, 0.0
    for i, text in enumerate(mixed_sentences(prompts)):
        if total >= budget:
            break
        p = choose_processing(seeded("piper-train", i, text))
        seconds = estimate_seconds(text, p, seconds_per_word)
        planned, rank = heapq.heappop(heap)
        heapq.heappush(heap, (planned + seconds, rank))
        total += seconds
        rows.append(plan_row(f"pt{i:06d}", spks[rank], voices, p, text))
    return rows


# ------------------------------------------------------------- environment

def ensure_environment(work):
    """Runs the script again inside WORK/venv-piper, made and filled first when needed."""
    venv = os.path.join(work, "venv-piper")
    if os.path.realpath(sys.prefix) == os.path.realpath(venv):
        return
    start = time.time()
    with open(REQUIREMENTS, encoding="utf-8") as f:
        wanted = f.read()
    stamp = os.path.join(venv, "requirements.installed")
    py = os.path.join(venv, "bin", "python")
    if not os.path.exists(py):
        log(f"making {venv}")
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    have = open(stamp, encoding="utf-8").read() if os.path.exists(stamp) else None
    if have != wanted:
        log("installing the packages of piper-requirements.txt")
        subprocess.run([py, "-m", "pip", "install", "-q", "-r", REQUIREMENTS], check=True)
        write_atomic(stamp, wanted.splitlines())
        log(f"environment ready in {time.time() - start:.0f} s")
    os.execv(py, [py, os.path.abspath(__file__)] + sys.argv[1:])


def refused(error):
    """The hub's answer to a download that failed, when it says the file is not there (401, 403, 404)."""
    e = error
    while e is not None:
        status = getattr(getattr(e, "response", None), "status_code", None)
        if status in (401, 403, 404):
            return status
        e = e.__cause__ or e.__context__
    return None


def fetch_voices(names, cache):
    """{name: (model path, config)} of the voices the hub serves, and the names it does not.

    Only a refusal by the hub leaves a voice out; any other failure (no
    connection, a server error) stops the run, so that the plan does not
    silently depend on a passing fault."""
    kept = sorted(set(names) & KEPT_APART)
    if kept:
        raise SystemExit(f"piper: {', '.join(kept)} kept apart for evaluation")
    from huggingface_hub import hf_hub_download
    got, missing = {}, []
    for name in names:
        model, config = voice_files(name)
        try:
            config_path = hf_hub_download(REPO, config, cache_dir=cache)
            model_path = hf_hub_download(REPO, model, cache_dir=cache)
        except Exception as e:
            status = refused(e)
            if status is None:
                raise
            missing.append(name)
            log(f"{name}: not available (HTTP {status})")
            continue
        with open(config_path, encoding="utf-8") as f:
            got[name] = (model_path, json.load(f))
    return got, missing


# --------------------------------------------------------------- synthesis

_PACKAGE = []


def piper_package():
    """The piper-tts package, whose name this file shares: imported without this folder on the path."""
    if not _PACKAGE:
        import importlib
        saved, mine = sys.path[:], sys.modules.pop("piper", None)
        sys.path[:] = [p for p in sys.path if os.path.realpath(p or ".") != os.path.realpath(HERE)]
        try:
            _PACKAGE.append(importlib.import_module("piper"))
            _PACKAGE.append(importlib.import_module("piper.config"))
        finally:
            sys.path[:] = saved
            if mine is not None:
                sys.modules["piper"] = mine
    return _PACKAGE


def load_voice(model_path, config):
    import onnxruntime
    package, package_config = piper_package()
    opts = onnxruntime.SessionOptions()
    opts.intra_op_num_threads = 1
    opts.inter_op_num_threads = 1
    session = onnxruntime.InferenceSession(model_path, sess_options=opts, providers=["CPUExecutionProvider"])
    return package.PiperVoice(config=package_config.PiperConfig.from_dict(config), session=session)


def speak(voice, speaker_id, p, text):
    """Float samples at the voice's own rate."""
    multi = int(voice.config.num_speakers) > 1
    cfg = piper_package()[0].SynthesisConfig(speaker_id=speaker_id if multi else None, length_scale=p["length_scale"],
                          noise_scale=p["noise_scale"], noise_w_scale=p["noise_w"])
    chunks = [c.audio_float_array for c in voice.synthesize(text, syn_config=cfg)]
    return np.concatenate(chunks).astype(np.float32) if chunks else np.zeros(0, np.float32)


def resample(x, rate):
    if rate == RATE:
        return x.astype(np.float64)
    out = subprocess.run(["sox", "-V1", "-t", "raw", "-r", str(rate), "-e", "float", "-b", "32", "-c", "1", "-",
                          "-t", "raw", "-e", "float", "-b", "32", "-", "rate", "-h", str(RATE)],
                         input=x.astype("<f4").tobytes(), check=True, capture_output=True).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float64)


def finish(speech, p):
    """Lead-in, tail, background noise and gain: 16-bit samples."""
    rng = np.random.default_rng(p["seed"])
    speech = speech / synth.active_rms(speech) * 0.1  # about -20 dB full scale
    x = np.concatenate([np.zeros(int(p["lead"] * RATE)), speech, np.zeros(int(p["tail"] * RATE))])
    x += synth.coloured_noise(p["noise"], len(x), rng) * 0.1 * 10 ** (p["noise_db"] / 20)
    gain = 10 ** (p["gain_db"] / 20)
    peak = float(np.max(np.abs(x))) * gain
    if peak > 0.95:
        gain *= 0.95 / peak
    return np.clip(np.round(x * gain * 32767), -32768, 32767).astype("<i2")


def render(row, outdir, get_voice):
    uid, _, voice_name, sid, proc, text = row
    final = os.path.join(outdir, "wav", uid + ".wav")
    if os.path.exists(final):
        return uid, None
    p = decode(proc)
    voice = get_voice(voice_name)
    speech = resample(speak(voice, int(sid), p, text), int(voice.config.sample_rate))
    if len(speech) < RATE // 10:
        raise RuntimeError(f"{uid}: the voice produced no speech")
    pcm = finish(speech, p)
    tmp = final + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, final)
    return uid, len(pcm) / RATE


_MODELS = {}    # voice name -> (model path, config), set before the workers start
_LOADED = {}    # voice name -> loaded voice, in each worker


def _get_voice(name):
    if name not in _LOADED:
        _LOADED[name] = load_voice(*_MODELS[name])
    return _LOADED[name]


def _work(args):
    row, outdir = args
    try:
        return render(row, outdir, _get_voice)
    except Exception as e:  # reported and counted by the parent; the rest goes on
        return row[0], f"error: {type(e).__name__}: {e}"


# ---------------------------------------------------------------- listings

def write_listings(outdir, rows):
    """The Kaldi listings, once every wave is there; the number of waves missing."""
    missing = sum(1 for r in rows if not os.path.exists(os.path.join(outdir, "wav", r[0] + ".wav")))
    if missing:
        return missing
    write_atomic(os.path.join(outdir, "wav.scp"), (f"{r[0]} wav/{r[0]}.wav" for r in rows))
    write_atomic(os.path.join(outdir, "text"), (f"{r[0]} {r[5]}" for r in rows))
    write_atomic(os.path.join(outdir, "utt2spk"), (f"{r[0]} {r[1]}" for r in rows))
    write_atomic(os.path.join(outdir, "utt2dur"),
                 (f"{r[0]} {wave_seconds(os.path.join(outdir, 'wav', r[0] + '.wav')):.3f}" for r in rows))
    return 0


def voices_report(voices, missing, rows):
    dev = set(held_out(voices))
    used = {}
    for r in rows:
        used.setdefault(r[2], set()).add(r[1])
    lines = ["voice\tstatus\tspeakers\tin_train\theld_out\tin_this_corpus"]
    for name in VOICES:
        if name in voices:
            spks = speakers_of(name, voices[name])
            n_dev = sum(1 for s in spks if s in dev)
            lines.append(f"{name}\tavailable\t{len(spks)}\t{len(spks) - n_dev}\t{n_dev}\t{len(used.get(name, ()))}")
        elif name in missing:
            lines.append(f"{name}\tunavailable\t0\t0\t0\t0")
    return lines


def main():
    ap = argparse.ArgumentParser(description="Synthesises a speech corpus with piper voices.")
    ap.add_argument("kind", choices=["train", "dev"])
    ap.add_argument("prompts")
    ap.add_argument("outdir")
    ap.add_argument("--hours", type=float, default=20.0, help="planned training audio (train only)")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--work", help="folder of the environment and of the voice cache (default: OUTDIR/../..)")
    ap.add_argument("--limit", type=int, default=0, help="render only the first N planned utterances (a trial)")
    args = ap.parse_args()
    outdir = os.path.abspath(args.outdir)
    work = os.path.abspath(args.work or os.path.join(outdir, "..", ".."))
    ensure_environment(work)
    os.environ["OMP_NUM_THREADS"] = "1"

    t0 = time.time()
    os.makedirs(os.path.join(outdir, "wav"), exist_ok=True)
    got, missing = fetch_voices([v for v in VOICES if v not in KEPT_APART], os.path.join(work, "piper-voices"))
    voices = {n: c for n, (_, c) in got.items()}
    log(f"voices: {len(got)} available ({', '.join(sorted(got))}), {len(missing)} not, in {time.time() - t0:.0f} s")

    plan_path = os.path.join(outdir, "plan.tsv")
    if os.path.exists(plan_path):
        with open(plan_path, encoding="utf-8") as f:
            rows = [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
        log(f"{len(rows)} utterances planned earlier")
        absent = {r[2] for r in rows} - set(got)
        if absent:
            raise SystemExit(f"piper: the plan uses voices no longer available: {', '.join(sorted(absent))}")
    else:
        rows = make_plan(args.kind, read_prompts(args.prompts), voices, args.hours)
        write_atomic(plan_path, ("\t".join(r) for r in rows))
        log(f"{len(rows)} utterances planned, about {sum(estimate_seconds(r[5], decode(r[4])) for r in rows) / 3600:.1f} h,"
            f" {len({r[1] for r in rows})} speakers")
    write_atomic(os.path.join(outdir, "heldout"), (speaker_name(s) for s in held_out(voices)))
    write_atomic(os.path.join(outdir, "voices"), voices_report(voices, missing, rows))

    todo = rows[: args.limit] if args.limit else rows
    todo = sorted(todo, key=lambda r: (r[2], r[0]))  # by voice: each worker loads few models
    todo = [r for r in todo if not os.path.exists(os.path.join(outdir, "wav", r[0] + ".wav"))]
    _MODELS.update(got)
    start = time.time()
    log(f"synthesis of {len(todo)} utterances with {args.jobs} processes")
    if todo:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            synth.collect(pool.imap_unordered(_work, ((r, outdir) for r in todo), chunksize=8), len(todo),
                          "utterances", every=250, jobs=args.jobs, say=log)
    t1 = time.time()
    missing_waves = write_listings(outdir, rows)
    if missing_waves:
        log(f"{missing_waves} utterances missing: rerun to complete")
        return 0 if args.limit else 1
    with open(os.path.join(outdir, "utt2dur"), encoding="utf-8") as f:
        hours = sum(float(line.split()[1]) for line in f) / 3600
    log(f"complete: {len(rows)} utterances, {hours:.2f} h, {len({r[1] for r in rows})} speakers;"
        f" synthesis {(t1 - start) / 60:.1f} min, listings {time.time() - t1:.0f} s, all {(time.time() - t0) / 60:.1f} min")
    return 0


if __name__ == "__main__":
    sys.exit(main())
