#!/usr/bin/env python3
"""Tests of the English recipe's augmentation stage:
python3 tests/recipes/en/augment_test.py (needs python3-numpy; the codec
round trips need sox, and opus-tools for Opus, and are skipped without them)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "recipes", "en", "local"))
import augment  # noqa: E402

RATE = augment.RATE


def speech_like(seconds, seed, lead=0.3):
    """Silence, then harmonic bursts with pauses (a voice-like signal)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    f0 = 110 + 40 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    x = sum(np.sin(k * phase) / k for k in range(1, 30) if k * 150 < RATE / 2)
    env = np.zeros(n)
    at = int(lead * RATE)
    while at < n - 2000:
        length = int(rng.uniform(0.1, 0.3) * RATE)
        env[at: at + length] = np.hanning(length)[: len(env[at: at + length])]
        at += length + int(rng.uniform(0.03, 0.15) * RATE)
    x = x * env
    return x / np.max(np.abs(x)) * 0.3 + rng.standard_normal(n) * 1e-4 * (env > 0)


def bursts(seconds, seed, lead=0.3):
    """Silence, then bursts of white noise (its correlation shows a lag plainly)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    env = np.zeros(n)
    at = int(lead * RATE)
    while at < n - 2000:
        length = int(rng.uniform(0.05, 0.2) * RATE)
        env[at: at + length] = 1.0
        at += length + int(rng.uniform(0.05, 0.2) * RATE)
    return rng.standard_normal(n) * env * 0.1


def band_energy(x, lo, hi):
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    return float(np.sum(spectrum[(f >= lo) & (f < hi)])) / float(np.sum(spectrum))


def lag_of(y, x, max_lag=400):
    m = augment.fast_len(len(x) + len(y))
    corr = np.fft.irfft(np.fft.rfft(y, m) * np.conj(np.fft.rfft(x, m)), m)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    return int(lags[np.argmax(corr[lags])])


class ChannelTest(unittest.TestCase):
    def test_telephone_band(self):
        x = np.random.default_rng(3).standard_normal(2 * RATE) * 0.1
        y = augment.phone_channel(x)
        self.assertEqual(len(y), len(x))
        self.assertLess(band_energy(y, 3600, RATE / 2), 1e-3)
        self.assertLess(band_energy(y, 0, 200), 1e-3)
        self.assertGreater(band_energy(y, 400, 3300), 0.9)

    def test_game_band_and_microphone(self):
        x = np.random.default_rng(4).standard_normal(RATE) * 0.1
        y = augment.game_channel(x, 3800, bits8=0)
        self.assertEqual(len(y), len(x))
        self.assertLess(band_energy(y, 4000, RATE / 2), 1e-3)
        y = augment.mic_channel(x, tilt=2.0, bumps=[(1000.0, 6.0, 0.5)], highpass=150)
        self.assertLess(band_energy(y, 0, 40), 1e-3)  # the high-pass
        self.assertGreater(band_energy(y, 3000, 8000), band_energy(x, 3000, 8000))  # the upward tilt


class NoiseTest(unittest.TestCase):
    def test_requested_snr(self):
        speech = speech_like(3.0, 1)
        rng = np.random.default_rng(2)
        others = [speech_like(2.0 + k / 3, 10 + k) for k in range(4)]
        noises = {"white": augment.coloured_noise("white", len(speech), rng),
                  "brown": augment.coloured_noise("brown", len(speech), rng),
                  "hum": augment.hum(len(speech), 50.0, 8, rng),
                  "fan": augment.fan(len(speech), 300.0, 0.8, 40.0, 0.3, rng),
                  "babble": augment.babble(len(speech), others, rng)}
        for name, noise in noises.items():
            for snr in (0.0, 12.5, 25.0):
                with self.subTest(noise=name, snr=snr):
                    y = augment.mix_at_snr(speech, noise, snr)
                    measured = 20 * np.log10(augment.active_rms(speech) / augment.rms(y - speech))
                    self.assertAlmostEqual(measured, snr, delta=0.5)
                    self.assertTrue(np.all(np.isfinite(y)))


class ReverbTest(unittest.TestCase):
    def test_onset_and_length_kept(self):
        x = bursts(2.0, 5, lead=0.4)
        onset = int(np.argmax(x != 0))
        for room, rt60 in [([3.0, 3.5, 2.5], 0.15), ([6.0, 5.0, 3.0], 0.5), ([10.0, 8.0, 4.0], 0.9)]:
            with self.subTest(room=room, rt60=rt60):
                h = augment.room_response(room, rt60, [1.0, 1.2, 1.6], [2.5, 3.0, 1.1], np.random.default_rng(0))
                self.assertEqual(int(np.argmax(np.abs(h))), 0)  # the direct path leads
                y = augment.reverberate(x, h, 0.25)
                self.assertEqual(len(y), len(x) + int(0.25 * RATE))
                self.assertLess(np.max(np.abs(y[: onset - 1])), 1e-6)  # nothing before the speech
                self.assertEqual(lag_of(y, x), 0)
                # the tail holds energy: it does reverberate
                tail = y[len(x) - int(0.1 * RATE): len(x)]
                self.assertGreater(augment.rms(tail), 1e-3 * augment.rms(y))

    def test_decay_follows_rt60(self):
        for rt60 in (0.3, 0.8):
            with self.subTest(rt60=rt60):
                h = augment.room_response([7.0, 6.0, 3.0], rt60, [2, 2, 1.5], [5, 4, 1.2], np.random.default_rng(1))
                energy = np.cumsum((h ** 2)[::-1])[::-1]
                db = 10 * np.log10(energy / energy[0])
                t5, t25 = np.argmax(db < -5), np.argmax(db < -25)
                self.assertAlmostEqual((t25 - t5) / RATE * 3, rt60, delta=0.3 * rt60)


def write_corpus(folder, n, prefix="u"):
    os.makedirs(os.path.join(folder, "wav"))
    with open(os.path.join(folder, "wav.scp"), "w") as scp, open(os.path.join(folder, "text"), "w") as text, \
            open(os.path.join(folder, "utt2spk"), "w") as spk, open(os.path.join(folder, "utt2dur"), "w") as dur:
        for i in range(n):
            uid = f"{prefix}{i:03d}"
            x = speech_like(0.8 + 0.1 * (i % 5), 100 + i)
            augment.write_wave(os.path.join(folder, "wav", uid + ".wav"), x)
            scp.write(f"{uid} wav/{uid}.wav\n")
            text.write(f"{uid} word number {i}\n")
            spk.write(f"{uid} s{i % 3}\n")
            dur.write(f"{uid} {len(x) / RATE:.3f}\n")


class CorpusTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="augment-test-")
        self.corpus = os.path.join(self.tmp, "in")
        write_corpus(self.corpus, 24)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_script(self, out, *extra, inputs=None):
        script = os.path.join(HERE, "..", "..", "..", "recipes", "en", "local", "augment.py")
        return subprocess.run([sys.executable, script, out] + (inputs or [self.corpus]) + ["--jobs", "2"] + list(extra),
                              capture_output=True, text=True)

    def read(self, out):
        listing = {}
        for name in ("wav.scp", "text", "utt2spk", "utt2dur", "plan.tsv"):
            with open(os.path.join(out, name)) as f:
                listing[name] = f.read()
        waves = {}
        for line in listing["wav.scp"].splitlines():
            uid, path = line.split(" ", 1)
            with wave.open(os.path.join(out, path), "rb") as w:
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (RATE, 1, 2))
                waves[uid] = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return listing, waves

    @unittest.skipUnless(shutil.which("sox"), "sox is not installed (a copy may draw a codec)")
    def test_seeded_and_resumable(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        r = self.run_script(a, "--fraction", "0.5", "--seed", "7")
        self.assertEqual(r.returncode, 0, r.stderr)
        first, waves = self.read(a)
        self.assertTrue(6 <= len(waves) <= 18, len(waves))
        self.assertTrue(all(uid.endswith("-aug") for uid in waves))
        for uid, x in waves.items():
            self.assertGreater(np.max(np.abs(x)), 64, uid)
        for line in first["text"].splitlines():  # the original's transcript
            uid, words = line.split(" ", 1)
            self.assertEqual(words, "word number " + str(int(uid[1:4])))
        # the same seed again, from scratch, makes the same corpus
        r = self.run_script(b, "--fraction", "0.5", "--seed", "7")
        self.assertEqual(r.returncode, 0, r.stderr)
        second, waves_b = self.read(b)
        self.assertEqual(first, second)
        self.assertTrue(all(np.array_equal(waves[u], waves_b[u]) for u in waves))
        # a rerun with one wave lost remakes exactly that wave
        lost = sorted(waves)[0]
        os.remove(os.path.join(a, "wav", lost + ".wav"))
        r = self.run_script(a, "--fraction", "0.5", "--seed", "7")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(np.array_equal(self.read(a)[1][lost], waves[lost]))
        # a different plan into the same folder is refused
        self.assertNotEqual(self.run_script(a, "--fraction", "0.5", "--seed", "8").returncode, 0)
        # another input folder may be added later: the first one's copies stay as they were
        more = os.path.join(self.tmp, "more")
        write_corpus(more, 10, prefix="v")
        r = self.run_script(a, "--fraction", "0.5", "--seed", "7", inputs=[self.corpus, more])
        self.assertEqual(r.returncode, 0, r.stderr)
        third, waves_c = self.read(a)
        self.assertTrue(set(first["plan.tsv"].splitlines()) < set(third["plan.tsv"].splitlines()))
        self.assertTrue(any(uid.startswith("v") for uid in waves_c))

    def test_conditions_apply_exactly_the_named_steps(self):
        out = os.path.join(self.tmp, "phone")
        r = self.run_script(out, "--fraction", "1", "--seed", "3", "--conditions", "reverb,phone")
        self.assertEqual(r.returncode, 0, r.stderr)
        listing, waves = self.read(out)
        self.assertEqual(len(waves), 24)
        for line in listing["plan.tsv"].splitlines():
            steps = [step.split(":", 1) for step in line.split("\t")[1].split()]
            self.assertEqual([name for name, _ in steps], ["reverb", "channel"])
            self.assertIn("kind=phone", steps[1][1].split(","))
        for uid, x in waves.items():
            self.assertLess(band_energy(x.astype(np.float64), 3600, RATE / 2), 1e-3)


@unittest.skipUnless(shutil.which("sox"), "sox is not installed")
class CodecTest(unittest.TestCase):
    def test_round_trip_keeps_length_and_alignment(self):
        x = speech_like(1.5, 9)
        tmp = tempfile.mkdtemp(prefix="augment-codec-")
        cases = [("mp3", 16), ("mp3", 48), ("gsm", 13)]
        if augment.opus_tools():
            cases += [("opus", 8), ("opus", 24)]
        try:
            for kind, kbps in cases:
                with self.subTest(codec=kind, kbps=kbps):
                    y = augment.codec_roundtrip(x, kind, kbps, tmp)
                    self.assertEqual(len(y), len(x))
                    self.assertEqual(lag_of(y, x, 40), 0)
                    # the same signal comes back (GSM and low rates are coarse)
                    self.assertGreater(np.corrcoef(x, y)[0, 1], 0.7)
        finally:
            shutil.rmtree(tmp)


@unittest.skipUnless(shutil.which("sox"), "sox is not installed")
class WarpTest(unittest.TestCase):
    def test_spectrum_scaled_and_timing_kept(self):
        # a 600 Hz tone burst from 0.5 to 1.0 s in 1.5 s of near silence
        t = np.arange(int(1.5 * RATE)) / RATE
        x = np.where((t >= 0.5) & (t < 1.0), 0.5 * np.sin(2 * np.pi * 600 * t), 0.0)
        for factor in (0.88, 1.15):
            with self.subTest(factor=factor):
                y = augment.warp(x, factor)
                self.assertEqual(len(y), len(x))
                burst = y[int(0.6 * RATE):int(0.9 * RATE)]
                spectrum = np.abs(np.fft.rfft(burst * np.hanning(len(burst))))
                peak = np.argmax(spectrum) * RATE / len(burst)
                self.assertAlmostEqual(peak, 600 * factor, delta=15)
                # the burst stays where it was
                loud = np.flatnonzero(np.abs(y) > 0.1) / RATE
                self.assertAlmostEqual(loud[0], 0.5, delta=0.03)
                self.assertAlmostEqual(loud[-1], 1.0, delta=0.03)


if __name__ == "__main__":
    unittest.main()
