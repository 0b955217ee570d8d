#!/usr/bin/env python3
"""Augmentation stage of the English recipe: recording conditions people have.

  augment.py OUT IN... [--fraction F] [--seed S] [--jobs N]
  augment.py OUT IN... --fraction 1 --conditions reverb,noise,phone,codec

Reads Kaldi style corpus folders IN (wav.scp with wave paths relative to the
folder or absolute, text, utt2spk, utt2dur; 16 kHz 16-bit mono waves), picks
the share F of each folder's utterances (the choice hangs on the seed and the
utterance id only, so reruns and other input lists agree on it) and writes to
OUT a corpus folder of transformed copies: wav/<utt>-aug.wav, wav.scp, text,
utt2spk and utt2dur (same transcript and speaker as the original) and
plan.tsv, one line per copy: the new id and the chain applied, with its
parameters.  Everything is drawn from generators seeded by the seed and the
utterance id.  A wave that exists is skipped, waves are written under a
temporary name and renamed, and the listings are written last: an interrupted
run is simply started again.  plan.tsv is written first; a rerun may add
input folders (each folder's plan depends on that folder only), but one that
would transform an utterance already planned differently (another seed,
fraction or conditions) stops instead of mixing two plans.

The chain, in this order, each step drawn per utterance:

  warp    (50 %)  another vocal tract: the spectrum scaled by a factor of
                  0.86 to 1.16 (sox speed, which scales formants and pitch
                  together), the duration restored (sox tempo), so that one
                  voice stands for many speakers' vocal tract lengths.

  reverb  (40 %)  a simulated room: 3 to 10 m long and wide, 2.4 to 4 m high,
                  RT60 0.15 to 0.9 s, source and microphone placed at random
                  (at least 0.4 m from the walls and 0.3 m from each other).
                  The impulse response is the image method for the first
                  60 ms (fractional delays, wall reflection from Sabine's
                  absorption for that RT60) followed by a Gaussian tail
                  decaying at the RT60, faster above 2 kHz (air and wall
                  absorption), whose level continues the image part.  The
                  direct path is at sample 0, so the speech keeps its place;
                  the output is the input length plus min(RT60, 0.25 s).
  noise   (50 %)  at an SNR of 0 to 25 dB against the speech's active level
                  (RMS of its louder half of 10 ms frames):
                    babble   35 %  3 to 7 other utterances of the same input
                                   folder, each at its own level and offset,
                                   summed
                    coloured 30 %  white, pink or brown
                    hum      15 %  mains hum, 50 or 60 Hz, with harmonics
                    fan      20 %  band noise (80 to 1500 Hz centre) with a
                                   slow blade-rate modulation and its tone
  channel (35 %)  one of
                    phone    35 %  band 300 to 3400 Hz (nothing below 200 or
                                   above 3600 Hz), through 8 kHz with G.711
                                   mu-law quantisation
                    game     25 %  low-pass at 3.5 to 4.2 kHz through 11025 Hz,
                                   half of them quantised to 8 bits, as the
                                   narrowband game speech
                    mic      40 %  a gentle random colouring: spectral tilt of
                                   -3 to +3 dB per octave, one to three bumps
                                   of -6 to +6 dB, high-pass at 80 to 200 Hz
                  then back to 16 kHz.
  level  (always) the peak at -25 to -1 dB full scale; in 3 % of the
                  utterances the signal is driven 1 to 6 dB past that peak
                  and clipped there (an overdriven input stage).
  codec   (25 %)  MP3 at 16 to 48 kbps (sox with libmp3lame, 45 %), Opus at 8
                  to 24 kbps (opusenc and opusdec of opus-tools, 35 %; MP3
                  instead when they are missing) or GSM 06.10 at 8 kHz (sox,
                  20 %); the codec delay is found by cross-correlation and
                  removed, and the length is kept.

An utterance that draws none of reverb, noise, channel and codec gets one of
them (chosen by those shares), so every copy differs from its original by
more than its level.  Every output is checked to be finite and not silent
before it is written as 16 kHz 16-bit mono.

With --conditions the shares are not used: exactly the named steps are
applied to every picked utterance (their parameters still drawn per
utterance); names are reverb, noise, babble, coloured, hum, fan, channel,
phone, game, mic, codec, mp3, opus, gsm and level.  Without level the
copy keeps the original's level (only scaled down if it would clip).  This
makes noisy, reverberant or telephone versions of development sets:
  augment.py work/corpus/dev-phone work/corpus/dev --fraction 1 --conditions phone
"""

import argparse
import hashlib
import math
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from merge import read_pairs  # noqa: E402  (the listings as the other corpus scripts read and write them)
from synth import active_rms, collect, wave_seconds, write_atomic  # noqa: E402

RATE = 16000
SOUND_SPEED = 343.0

WARP_SHARE = 0.50
REVERB_SHARE = 0.40
NOISE_SHARE = 0.50
CHANNEL_SHARE = 0.35
CODEC_SHARE = 0.25
CLIP_SHARE = 0.03
NOISE_KINDS = [("babble", 0.35), ("coloured", 0.30), ("hum", 0.15), ("fan", 0.20)]
CHANNEL_KINDS = [("phone", 0.35), ("game", 0.25), ("mic", 0.40)]
CODEC_KINDS = [("mp3", 0.45), ("opus", 0.35), ("gsm", 0.20)]
MP3_KBPS = [16, 24, 32, 40, 48]

EARLY_SECONDS = 0.06   # image-method part of a room response
MAX_TAIL = 0.25        # seconds of reverberation kept after the original end

CONDITION_NAMES = ["warp", "reverb", "noise", "babble", "coloured", "hum", "fan", "channel", "phone", "game", "mic",
                   "codec", "mp3", "opus", "gsm", "level"]


def log(msg):
    print(f"augment: {msg}", file=sys.stderr, flush=True)


def seeded(*keys):
    h = hashlib.sha256("/".join(str(k) for k in keys).encode()).digest()
    return random.Random(int.from_bytes(h[:8], "big"))


def picked(seed, utt, fraction):
    h = hashlib.sha256(f"pick/{seed}/{utt}".encode()).digest()
    return int.from_bytes(h[:8], "big") / float(1 << 64) < fraction


def opus_tools():
    return shutil.which("opusenc") is not None and shutil.which("opusdec") is not None


# ------------------------------------------------------------ signal helpers

def fast_len(n):
    """Smallest 2^a 3^b 5^c not below n (quick FFT sizes)."""
    best = 1 << max(0, (n - 1).bit_length())
    p5 = 1
    while p5 < best:
        p35 = p5
        while p35 < best:
            m = p35
            while m < n:
                m *= 2
            best = min(best, m)
            p35 *= 3
        p5 *= 5
    return best


def fft_convolve(x, h):
    n = len(x) + len(h) - 1
    m = fast_len(n)
    return np.fft.irfft(np.fft.rfft(x, m) * np.fft.rfft(h, m), m)[:n]


def filter_response(x, response, rate=RATE):
    """Zero-phase filtering by a magnitude response(freqs in Hz) -> gain."""
    n = len(x)
    m = fast_len(n + min(n, 8192) + 256)  # padding keeps the wrap-around out
    f = np.fft.rfftfreq(m, 1.0 / rate)
    return np.fft.irfft(np.fft.rfft(x, m) * response(f), m)[:n]


def resample(x, rate_in, rate_out):
    """Band-limited resampling through the FFT (the whole signal at once)."""
    n = len(x)
    pad = min(n, 4096) + 256
    n_pad = n + pad
    m = fast_len(n_pad)
    spectrum = np.fft.rfft(x, m)
    m_out = int(round(m * rate_out / rate_in))
    bins = m_out // 2 + 1
    if bins <= len(spectrum):
        out_spec = spectrum[:bins].copy()
        if m_out % 2 == 0:
            out_spec[-1] = out_spec[-1].real
    else:
        out_spec = np.zeros(bins, dtype=complex)
        out_spec[: len(spectrum)] = spectrum
    y = np.fft.irfft(out_spec, m_out) * (m_out / m)
    return y[: int(round(n * rate_out / rate_in))]


def fit(y, n):
    """y cut or padded with zeros to n samples."""
    return y[:n] if len(y) >= n else np.concatenate([y, np.zeros(n - len(y))])


def taper(f, lo_stop, lo_pass, hi_pass, hi_stop):
    """Band-pass gain with raised-cosine edges: 0 below lo_stop and above hi_stop."""
    g = np.ones_like(f)
    if lo_pass > 0:
        g = np.where(f <= lo_stop, 0.0, g)
        edge = (f > lo_stop) & (f < lo_pass)
        g = np.where(edge, 0.5 - 0.5 * np.cos(np.pi * (f - lo_stop) / (lo_pass - lo_stop)), g)
    if hi_stop is not None:
        g = np.where(f >= hi_stop, 0.0, g)
        edge = (f > hi_pass) & (f < hi_stop)
        g = np.where(edge, 0.5 + 0.5 * np.cos(np.pi * (f - hi_pass) / (hi_stop - hi_pass)), g)
    return g


def rms(x):
    return max(1e-12, float(np.sqrt(np.mean(x * x)))) if len(x) else 1e-12


def mix_at_snr(speech, noise, snr_db):
    """speech + noise scaled so that active_rms(speech) / rms(noise) is snr_db."""
    noise = noise[: len(speech)]
    scale = active_rms(speech) / rms(noise) / 10 ** (snr_db / 20.0)
    return speech + noise * scale


def read_wave(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16 kHz 16-bit mono")
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0


def write_wave(path, x):
    pcm = np.clip(np.round(x * 32768.0), -32768, 32767).astype("<i2")
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)
    return len(pcm) / RATE


# ------------------------------------------------------------------- rooms

def room_response(room, rt60, src, mic, rng, rate=RATE):
    """Impulse response of a shoebox room, direct path at sample 0."""
    room, src, mic = (np.asarray(v, dtype=np.float64) for v in (room, src, mic))
    volume = float(np.prod(room))
    surface = 2.0 * (room[0] * room[1] + room[0] * room[2] + room[1] * room[2])
    alpha = min(0.95, 0.161 * volume / (surface * rt60))  # Sabine
    rt60 = 0.161 * volume / (surface * alpha)  # what the walls give, if they cannot absorb enough
    beta = math.sqrt(1.0 - alpha)
    d0 = float(np.linalg.norm(src - mic))
    reach = d0 + SOUND_SPEED * EARLY_SECONDS
    axes = []
    for k in range(3):
        n_max = int(math.ceil(reach / (2.0 * room[k]))) + 1
        q = np.arange(-n_max, n_max + 1)
        pos = np.concatenate([2 * q * room[k] + src[k], 2 * q * room[k] - src[k]]) - mic[k]
        order = np.concatenate([np.abs(2 * q), np.abs(2 * q - 1)])
        axes.append((pos, order))
    (px, ox), (py, oy), (pz, oz) = axes
    dist = np.sqrt(px[:, None, None] ** 2 + py[None, :, None] ** 2 + pz[None, None, :] ** 2)
    refl = ox[:, None, None] + oy[None, :, None] + oz[None, None, :]
    keep = dist <= reach
    dist, refl = dist[keep], refl[keep]
    gain = beta ** refl * (d0 / dist)           # direct path has gain 1
    delay = (dist - d0) / SOUND_SPEED * rate     # direct path at 0
    length = max(int(rt60 * rate) + 1, int(EARLY_SECONDS * rate) + 2 * int(0.02 * rate))
    early_len = int(EARLY_SECONDS * rate)
    h = np.zeros(length + 2)
    i = np.floor(delay).astype(np.int64)
    frac = delay - i
    np.add.at(h, i, gain * (1.0 - frac))
    np.add.at(h, i + 1, gain * frac)
    h = h[:length]
    # late part: Gaussian noise at the decay of the RT60, its level continuing
    # the image part's last 20 ms; the band above 2 kHz decays faster
    win = int(0.02 * rate)
    level = math.sqrt(np.mean(h[early_len - win: early_len] ** 2))
    t = np.arange(length - early_len) / rate
    tail = rng.standard_normal(len(t))
    spectrum = np.fft.rfft(tail)
    f = np.fft.rfftfreq(len(tail), 1.0 / rate)
    high = f > 2000.0
    low_part = np.fft.irfft(np.where(high, 0, spectrum), len(tail))
    high_part = np.fft.irfft(np.where(high, spectrum, 0), len(tail))
    decay = 3.0 * math.log(10.0) / rt60             # amplitude e^{-decay t}: -60 dB at rt60
    tail = low_part * np.exp(-decay * t) + high_part * np.exp(-1.6 * decay * t)
    first = tail[:win]
    tail *= level / max(1e-12, math.sqrt(np.mean(first ** 2)))
    fade = np.linspace(0.0, 1.0, win)
    h[early_len: early_len + win] = h[early_len: early_len + win] * (1 - fade) + tail[:win] * fade
    h[early_len + win:] = tail[win:]
    # the image sources all add in phase at the lowest frequencies: a causal
    # two-pole DC blocker at 40 Hz (its impulse response, applied twice)
    r = math.exp(-2.0 * math.pi * 40.0 / rate)
    g = np.empty(length)
    g[0] = 1.0
    g[1:] = (r - 1.0) * r ** np.arange(length - 1)
    return fft_convolve(fft_convolve(h, g)[:length], g)[:length]


def reverberate(x, h, tail_seconds, rate=RATE):
    n_out = len(x) + int(round(tail_seconds * rate))
    y = fit(fft_convolve(x, h), n_out)
    fade = min(int(0.02 * rate), n_out)
    y[n_out - fade:] *= np.linspace(1.0, 0.0, fade)
    return y * (active_rms(x) / active_rms(y))


# ------------------------------------------------------------------- noises

def coloured_noise(kind, n, rng, rate=RATE):
    exponent = {"white": 0.0, "pink": 1.0, "brown": 2.0}[kind]
    m = fast_len(n)
    spectrum = np.fft.rfft(rng.standard_normal(m))
    f = np.fft.rfftfreq(m, 1.0 / rate)
    gain = np.maximum(f, 20.0) ** (-exponent / 2.0)
    gain[f < 20.0] *= (f[f < 20.0] / 20.0) ** 2  # no drift
    x = np.fft.irfft(spectrum * gain, m)[:n]
    return x / rms(x)


def hum(n, f0, harmonics, rng, rate=RATE):
    t = np.arange(n) / rate
    x = np.zeros(n)
    for k in range(1, harmonics + 1):
        if k * f0 >= rate / 2:
            break
        amp = (1.0 / k) * (1.5 if k % 2 else 1.0) * rng.uniform(0.5, 1.0)
        x += amp * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 2 * np.pi))
    return x / rms(x)


def fan(n, centre, width_oct, blade_hz, depth, rng, rate=RATE):
    m = fast_len(n)
    spectrum = np.fft.rfft(rng.standard_normal(m))
    f = np.fft.rfftfreq(m, 1.0 / rate)
    octs = np.log2(np.maximum(f, 1.0) / centre)
    x = np.fft.irfft(spectrum * np.exp(-0.5 * (octs / width_oct) ** 2), m)[:n]
    x /= rms(x)
    t = np.arange(n) / rate
    x *= 1.0 + depth * np.sin(2 * np.pi * blade_hz * t + rng.uniform(0, 2 * np.pi))
    x += 0.3 * np.sin(2 * np.pi * blade_hz * 2 * t)  # the blade-pass tone's overtone
    return x / rms(x)


def babble(n, signals, rng):
    out = np.zeros(n)
    for s in signals:
        s = s / active_rms(s)
        reps = int(math.ceil(n / max(1, len(s)))) + 1
        tiled = np.tile(s, reps)
        start = int(rng.integers(0, max(1, len(s))))
        out += tiled[start: start + n] * 10 ** (rng.uniform(-6, 0) / 20.0)
    return out / rms(out)


# ------------------------------------------------------------------ channels

def phone_channel(x, rate=RATE):
    band = lambda f: taper(f, 200.0, 300.0, 3400.0, 3600.0)  # noqa: E731
    y = resample(filter_response(x, band, rate), rate, 8000)
    peak = float(np.max(np.abs(y))) or 1.0
    y = mu_law(y / peak * 0.9) * peak / 0.9
    return filter_response(fit(resample(y, 8000, rate), len(x)), band, rate)


def mu_law(x, mu=255.0):
    """G.711-like companding to 8 bits and back."""
    c = np.sign(x) * np.log1p(mu * np.minimum(np.abs(x), 1.0)) / math.log1p(mu)
    c = np.round(c * 127.0) / 127.0
    return np.sign(c) * ((1.0 + mu) ** np.abs(c) - 1.0) / mu


def game_channel(x, cutoff, bits8, rate=RATE):
    low = lambda f: taper(f, 0.0, 0.0, cutoff - 150.0, cutoff + 150.0)  # noqa: E731
    y = resample(filter_response(x, low, rate), rate, 11025)
    if bits8:
        peak = float(np.max(np.abs(y))) or 1.0
        y = np.round(y / peak * 127.0) / 127.0 * peak
    return fit(resample(y, 11025, rate), len(x))


def mic_channel(x, tilt, bumps, highpass, rate=RATE):
    def response(f):
        fs = np.maximum(f, 1.0)
        octs = np.log2(fs / 1000.0)
        db = np.clip(tilt * octs, -10.0, 10.0)
        for centre, gain_db, width in bumps:
            db = db + gain_db * np.exp(-0.5 * (np.log2(fs / centre) / width) ** 2)
        return 10 ** (db / 20.0) / np.sqrt(1.0 + (highpass / fs) ** 4)
    return filter_response(x, response, rate)


# -------------------------------------------------------------------- codecs

def _sox(args, data=None):
    return subprocess.run(["sox", "-V1", "-D", "-R"] + args, input=data, check=True, capture_output=True).stdout


def _raw_args(rate=RATE):
    return ["-t", "f32", "-r", str(rate), "-c", "1"]


def warp(x, factor, rate=RATE):
    """x with its spectrum scaled by factor and its duration kept."""
    data = np.asarray(np.clip(x, -1, 1), dtype="<f4").tobytes()
    y = np.frombuffer(_sox(_raw_args() + ["-"] + _raw_args() + ["-", "speed", f"{factor:.4f}", "rate", "-h",
                                                              str(rate), "tempo", "-s", f"{1.0 / factor:.4f}"],
                           data), dtype="<f4")
    return fit(np.asarray(y, dtype=np.float64), len(x))


def codec_roundtrip(x, kind, kbps, tmpdir, rate=RATE):
    """x through an encoder and decoder; the result is aligned to x and as long."""
    data = np.asarray(x, dtype="<f4").tobytes()
    if kind == "mp3":
        path = os.path.join(tmpdir, "c.mp3")
        _sox(_raw_args() + ["-", "-C", str(kbps), path], data)
        y = np.frombuffer(_sox([path] + _raw_args() + ["-"]), dtype="<f4")
    elif kind == "gsm":
        path = os.path.join(tmpdir, "c.gsm")
        _sox(_raw_args() + ["-", "-r", "8000", path, "rate", "-h", "8000"], data)
        y = np.frombuffer(_sox([path] + _raw_args() + ["-", "rate", "-h", str(rate)]), dtype="<f4")
    elif kind == "opus":
        src, enc, dec = (os.path.join(tmpdir, name) for name in ("c.wav", "c.opus", "d.wav"))
        _sox(_raw_args() + ["-", "-b", "16", "-e", "signed-integer", src], np.clip(x, -1, 1).astype("<f4").tobytes())
        subprocess.run(["opusenc", "--quiet", "--bitrate", str(kbps), src, enc], check=True, capture_output=True)
        subprocess.run(["opusdec", "--quiet", "--rate", str(rate), enc, dec], check=True, capture_output=True)
        y = np.frombuffer(_sox([dec] + _raw_args() + ["-"]), dtype="<f4")
    else:
        raise ValueError(f"unknown codec {kind}")
    return align(np.asarray(y, dtype=np.float64), x)


def align(y, x, max_lag=4000):
    """y shifted by its lag against x (cross-correlation), cut or padded to len(x)."""
    n = len(x)
    m = fast_len(len(x) + len(y) + 1)
    corr = np.fft.irfft(np.fft.rfft(y, m) * np.conj(np.fft.rfft(x, m)), m)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    lag = int(lags[np.argmax(corr[lags])])
    if lag > 0:
        y = y[lag:]
    elif lag < 0:
        y = np.concatenate([np.zeros(-lag), y])
    return fit(y, n)


# ------------------------------------------------------------------ planning

def choose(rng, table):
    r, acc = rng.random(), 0.0
    for name, share in table:
        acc += share
        if r < acc:
            return name
    return table[-1][0]


def plan_reverb(rng):
    room = [round(rng.uniform(3.0, 10.0), 2), round(rng.uniform(3.0, 10.0), 2), round(rng.uniform(2.4, 4.0), 2)]
    margin = 0.4
    while True:
        src = [round(rng.uniform(margin, room[0] - margin), 2), round(rng.uniform(margin, room[1] - margin), 2),
               round(rng.uniform(1.2, min(1.9, room[2] - margin)), 2)]
        mic = [round(rng.uniform(margin, room[0] - margin), 2), round(rng.uniform(margin, room[1] - margin), 2),
               round(rng.uniform(0.7, min(1.8, room[2] - margin)), 2)]
        if math.dist(src, mic) >= 0.3:
            break
    return {"room": "x".join(map(str, room)), "rt60": round(rng.uniform(0.15, 0.9), 3),
            "src": "/".join(map(str, src)), "mic": "/".join(map(str, mic)), "seed": rng.randrange(1 << 30)}


def plan_noise(rng, kind, uid, pool):
    p = {"kind": kind, "snr": round(rng.uniform(0.0, 25.0), 1), "seed": rng.randrange(1 << 30)}
    if kind == "babble":
        k = rng.randint(3, 7)
        others = [u for u in rng.sample(pool, min(len(pool), k + 1)) if u != uid][:k]
        if len(others) < 3:
            kind = p["kind"] = "coloured"
        else:
            p["utts"] = "+".join(others)
    if kind == "coloured":
        p["colour"] = rng.choice(["white", "pink", "brown"])
    elif kind == "hum":
        p["f0"] = round(rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005), 2)
        p["harmonics"] = rng.randint(3, 12)
    elif kind == "fan":
        p["centre"] = int(math.exp(rng.uniform(math.log(80.0), math.log(1500.0))))
        p["width"] = round(rng.uniform(0.5, 1.5), 2)
        p["blade"] = round(rng.uniform(15.0, 120.0), 1)
        p["depth"] = round(rng.uniform(0.05, 0.4), 2)
    return p


def plan_channel(rng, kind):
    p = {"kind": kind}
    if kind == "game":
        p["cutoff"] = int(rng.uniform(3500, 4200))
        p["bits8"] = int(rng.random() < 0.5)
    elif kind == "mic":
        p["tilt"] = round(rng.uniform(-3.0, 3.0), 2)
        bumps = []
        for _ in range(rng.randint(1, 3)):
            bumps.append(f"{int(math.exp(rng.uniform(math.log(150.0), math.log(6000.0))))}"
                         f"/{round(rng.uniform(-6.0, 6.0), 1)}/{round(rng.uniform(0.3, 1.2), 2)}")
        p["bumps"] = "+".join(bumps)
        p["highpass"] = int(rng.uniform(80, 200))
    return p


def plan_codec(rng, kind, have_opus):
    if kind == "opus" and not have_opus:
        kind = "mp3"
    if kind == "mp3":
        return {"kind": "mp3", "kbps": rng.choice(MP3_KBPS)}
    if kind == "opus":
        return {"kind": "opus", "kbps": rng.randint(8, 24)}
    return {"kind": "gsm", "kbps": 13}


def plan_level(rng):
    p = {"peak_db": round(rng.uniform(-25.0, -1.0), 1), "clip_db": 0.0}
    if rng.random() < CLIP_SHARE:
        p["clip_db"] = round(rng.uniform(1.0, 6.0), 1)
    return p


def plan_chain(uid, seed, pool, conditions=None, have_opus=True):
    """The steps of one utterance: a list of (step, parameters)."""
    rng = seeded(seed, "chain", uid)
    warped = seeded(seed, "warp", uid)
    draws = {"reverb": rng.random() < REVERB_SHARE, "noise": rng.random() < NOISE_SHARE,
             "channel": rng.random() < CHANNEL_SHARE, "codec": rng.random() < CODEC_SHARE}
    forced = choose(rng, [("reverb", REVERB_SHARE), ("noise", NOISE_SHARE), ("channel", CHANNEL_SHARE),
                          ("codec", CODEC_SHARE)])
    kinds = {"noise": choose(rng, NOISE_KINDS), "channel": choose(rng, CHANNEL_KINDS),
             "codec": choose(rng, CODEC_KINDS)}
    if conditions is None:
        if not any(draws.values()):
            draws[forced] = True
        draws["level"] = True
        draws["warp"] = warped.random() < WARP_SHARE
    else:
        draws = dict.fromkeys(draws, False)
        draws["level"] = draws["warp"] = False
        for c in conditions:
            for step, names in (("noise", NOISE_KINDS), ("channel", CHANNEL_KINDS), ("codec", CODEC_KINDS)):
                if c in dict(names):
                    draws[step], kinds[step] = True, c
            if c in draws:
                draws[c] = True
    # each step draws from its own generator, so one step's parameters do not
    # depend on which other steps were drawn
    chain = []
    if draws["warp"]:
        chain.append(("warp", {"factor": round(warped.uniform(0.86, 1.16), 3)}))
    if draws["reverb"]:
        chain.append(("reverb", plan_reverb(seeded(seed, "reverb", uid))))
    if draws["noise"]:
        chain.append(("noise", plan_noise(seeded(seed, "noise", uid), kinds["noise"], uid, pool)))
    if draws["channel"]:
        chain.append(("channel", plan_channel(seeded(seed, "channel", uid), kinds["channel"])))
    if draws["level"]:
        chain.append(("level", plan_level(seeded(seed, "level", uid))))
    if draws["codec"]:
        chain.append(("codec", plan_codec(seeded(seed, "codec", uid), kinds["codec"], have_opus)))
    return chain


def encode_chain(chain):
    return " ".join(f"{step}:" + ",".join(f"{k}={v}" for k, v in p.items()) for step, p in chain)


# ----------------------------------------------------------------- rendering

def apply_chain(x, chain, load, tmpdir):
    """The chain on x (float, full scale 1); load(utt) gives another utterance."""
    for step, p in chain:
        if step == "warp":
            x = warp(x, p["factor"])
        elif step == "reverb":
            rng = np.random.default_rng(p["seed"])
            room = [float(v) for v in p["room"].split("x")]
            src = [float(v) for v in p["src"].split("/")]
            mic = [float(v) for v in p["mic"].split("/")]
            h = room_response(room, p["rt60"], src, mic, rng)
            x = reverberate(x, h, min(p["rt60"], MAX_TAIL))
        elif step == "noise":
            rng = np.random.default_rng(p["seed"])
            n, kind = len(x), p["kind"]
            if kind == "babble":
                noise = babble(n, [load(u) for u in p["utts"].split("+")], rng)
            elif kind == "coloured":
                noise = coloured_noise(p["colour"], n, rng)
            elif kind == "hum":
                noise = hum(n, p["f0"], p["harmonics"], rng)
            else:
                noise = fan(n, p["centre"], p["width"], p["blade"], p["depth"], rng)
            x = mix_at_snr(x, noise, p["snr"])
        elif step == "channel":
            if p["kind"] == "phone":
                x = phone_channel(x)
            elif p["kind"] == "game":
                x = game_channel(x, p["cutoff"], p["bits8"])
            else:
                bumps = [tuple(float(v) for v in b.split("/")) for b in p["bumps"].split("+")]
                x = mic_channel(x, p["tilt"], bumps, p["highpass"])
        elif step == "level":
            peak = float(np.max(np.abs(x))) or 1.0
            x = x * (10 ** ((p["peak_db"] + p["clip_db"]) / 20.0) / peak)
            if p["clip_db"] > 0:
                x = np.clip(x, -10 ** (p["peak_db"] / 20.0), 10 ** (p["peak_db"] / 20.0))
        elif step == "codec":
            peak = float(np.max(np.abs(x)))
            if peak > 0.98:  # the encoders take full-scale samples only
                x = x * (0.98 / peak)
            x = codec_roundtrip(x, p["kind"], p["kbps"], tmpdir)
    peak = float(np.max(np.abs(x))) if len(x) else 0.0
    if peak > 1.0:
        x = x / peak * (32767.0 / 32768.0)
    return x


def render(task, tmpdir):
    uid, src_path, chain, pool_paths, outdir = task
    final = os.path.join(outdir, "wav", uid + ".wav")
    if os.path.exists(final):
        return uid, None
    x = read_wave(src_path)
    if len(x) < RATE // 20:
        raise ValueError("input shorter than 50 ms")
    y = apply_chain(x, chain, lambda u: read_wave(pool_paths[u]), tmpdir)
    if not np.all(np.isfinite(y)):
        raise ValueError("non-finite samples")
    if np.max(np.abs(np.round(y * 32768.0))) < 64:
        raise ValueError("silent output")
    return uid, write_wave(final, y)


_TMP = None


def _init_worker(root):
    global _TMP
    _TMP = tempfile.mkdtemp(dir=root)


def _work(task):
    try:
        return render(task, _TMP)
    except Exception as e:  # reported and counted by the parent; the rest goes on
        return task[0], f"error: {e}"


# --------------------------------------------------------------------- corpus

def read_corpus(folder):
    if not os.path.exists(os.path.join(folder, "utt2dur")):
        raise SystemExit(f"augment: {folder} is not complete (no utt2dur)")
    waves = [(u, p if os.path.isabs(p) else os.path.join(folder, p))
             for u, p in read_pairs(os.path.join(folder, "wav.scp"))]
    text = dict(read_pairs(os.path.join(folder, "text")))
    spk = dict(read_pairs(os.path.join(folder, "utt2spk")))
    return [(u, p, text.get(u, ""), spk.get(u, u)) for u, p in waves]


def main():
    ap = argparse.ArgumentParser(description="Transformed copies of corpus utterances: rooms, noise, channels, codecs.")
    ap.add_argument("out")
    ap.add_argument("inputs", nargs="+")
    ap.add_argument("--fraction", type=float, default=0.5, help="share of each input's utterances copied")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--conditions", help="comma separated steps applied to every picked utterance "
                                         f"({', '.join(CONDITION_NAMES)})")
    ap.add_argument("--suffix", default="-aug", help="appended to the utterance ids")
    args = ap.parse_args()
    conditions = None
    if args.conditions:
        conditions = [c.strip() for c in args.conditions.split(",") if c.strip()]
        bad = [c for c in conditions if c not in CONDITION_NAMES]
        if bad:
            ap.error(f"unknown conditions {', '.join(bad)}")
    have_opus = opus_tools()
    if not have_opus:
        log("opusenc/opusdec not found (Debian package opus-tools): MP3 in place of Opus")

    t0 = time.time()
    corpora = [read_corpus(folder) for folder in args.inputs]
    pool_paths, seen = {}, set()
    for rows in corpora:
        for u, p, _, _ in rows:
            if u in seen:
                raise SystemExit(f"augment: utterance {u} occurs twice in the inputs")
            seen.add(u)
            pool_paths[u] = p
    plan = []
    for rows in corpora:
        pool = [u for u, _, _, _ in rows]  # babble from the utterance's own corpus
        for u, p, text, spk in rows:
            if picked(args.seed, u, args.fraction):
                chain = plan_chain(u, args.seed, pool, conditions, have_opus)
                plan.append((u + args.suffix, u, p, text, spk, chain))
    os.makedirs(os.path.join(args.out, "wav"), exist_ok=True)
    plan_lines = [f"{uid}\t{encode_chain(chain)}" for uid, _, _, _, _, chain in plan]
    plan_path = os.path.join(args.out, "plan.tsv")
    if os.path.exists(plan_path):
        with open(plan_path, encoding="utf-8") as f:
            earlier = dict(line.rstrip("\n").split("\t", 1) for line in f if line.strip())
        now = dict(line.split("\t", 1) for line in plan_lines)
        if any(now.get(uid, chain) != chain for uid, chain in earlier.items()):
            raise SystemExit(f"augment: {plan_path} holds another plan (other seed, fraction or conditions); "
                             "remove the folder to redo it")
        log(f"{len(earlier)} copies planned earlier, {len(set(now) - set(earlier))} new"
            + (f", {len(set(earlier) - set(now))} left out" if set(earlier) - set(now) else ""))
    write_atomic(plan_path, plan_lines)
    log(f"planned {len(plan)} copies of {len(pool_paths)} utterances in {time.time() - t0:.1f} s")

    t1 = time.time()
    tmproot = tempfile.mkdtemp(prefix="zento-augment-")
    tasks = []
    for uid, _, path, _, _, chain in plan:
        others = [u for step, p in chain if step == "noise" for u in p.get("utts", "").split("+") if u]
        tasks.append((uid, path, chain, {u: pool_paths[u] for u in others}, args.out))
    try:
        with multiprocessing.Pool(args.jobs, initializer=_init_worker, initargs=(tmproot,)) as workers:
            collect(workers.imap_unordered(_work, tasks, chunksize=4), len(tasks), "copies", say=log)
    finally:
        shutil.rmtree(tmproot, ignore_errors=True)
    log(f"rendering took {time.time() - t1:.1f} s")

    t2 = time.time()
    wav_of = {uid: os.path.join(args.out, "wav", uid + ".wav") for uid, *_ in plan}
    missing = [uid for uid in wav_of if not os.path.exists(wav_of[uid])]
    if missing:
        log(f"{len(missing)} copies missing: rerun to complete")
        return 1
    write_atomic(os.path.join(args.out, "wav.scp"), (f"{uid} wav/{uid}.wav" for uid, *_ in plan))
    write_atomic(os.path.join(args.out, "text"), (f"{uid} {text}" for uid, _, _, text, _, _ in plan))
    write_atomic(os.path.join(args.out, "utt2spk"), (f"{uid} {spk}" for uid, _, _, _, spk, _ in plan))
    durs = [(uid, wave_seconds(wav_of[uid])) for uid, *_ in plan]
    write_atomic(os.path.join(args.out, "utt2dur"), (f"{u} {d:.3f}" for u, d in durs))
    log(f"listings written in {time.time() - t2:.1f} s")
    log(f"complete: {len(plan)} copies, {sum(d for _, d in durs) / 3600:.2f} h in {time.time() - t0:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
