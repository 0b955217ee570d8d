#!/usr/bin/env python3
"""Reference PLP analysis, written straight from the formulas in double
precision with numpy, to check TavoParamPlpAlg2 against.

Usage: plp_reference.py SETTINGS SAMPLES OUTPUT

SETTINGS: one "name value" pair per line (the PLP image fields).
SAMPLES:  16-bit little-endian samples.
OUTPUT:   one line per frame: the frame type (1 analysed, 3 too many zero or
          stuck samples, 4 every sample stuck) and the P delivered values.

Exit status: 0 done, 2 bad arguments, 77 numpy missing.
"""

import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit(77)

# The exponents are single-precision constants.
LOUDNESS_POWER = 0.33000001311302185
LIFTER_POWER = 0.6000000238418579


def bark(f):
    x = 2.0 * np.pi * np.asarray(f, dtype=np.float64) / (1200.0 * np.pi)
    return 6.0 * np.log(x + np.sqrt(x * x + 1.0))


def read_settings(path):
    settings = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                settings[parts[0]] = float(parts[1])
    return settings


class Plp:
    def __init__(self, s):
        self.frequency = int(s["frequency"])
        self.shift = int(s["frameShift"])
        self.alpha = s["preemphasis"]
        self.n = int(s["fftLength"])
        self.m = int(s["frameLength"])
        self.p = int(s["order"])
        self.use_energy = s["useEnergy"] != 0
        self.sin_lifter = s["useSinLifter"] != 0
        self.extended = s["extendedLoudness"] != 0
        self.j = s["rastaJ"]
        self.rasta = s["useRasta"] != 0
        self.jrasta = s["useJRasta"] != 0
        assert self.n == self.m

        nyquist = self.frequency // 2
        nyquist_bark = float(bark(nyquist))
        b = int(s["bandCount"]) or 2 + math.floor(nyquist_bark)
        delta = s["bandSpacing"] or nyquist_bark / (b - 1)
        gamma = s["warpFactor"] or 1.0
        self.b = b
        half = self.n // 2

        # Filter bank over the bins 0 .. N/2 - 1, the last one at Nyquist.
        fk = np.arange(half) * nyquist / (half - 1)
        d = bark(fk)[None, :] - (np.arange(b) * gamma * delta)[:, None]
        w = np.zeros_like(d)
        lower = (d >= -2.5 * delta) & (d <= -0.5 * delta)
        flat = (d > -0.5 * delta) & (d < 0.5 * delta)
        upper = (d >= 0.5 * delta) & (d <= 1.3 * delta)
        w[lower] = 10.0 ** (d[lower] + 0.5 * delta)
        w[flat] = 1.0
        w[upper] = 10.0 ** (-2.5 * (d[upper] - 0.5 * delta))
        self.weights = w

        # Equal loudness at the centres of the derived spacing.
        z = np.arange(b) * nyquist_bark / (b - 1)
        f = 600.0 * np.sinh(z / 6.0)
        om2 = (2.0 * np.pi * f) ** 2
        e = om2 ** 2 * (om2 + 56.9e6) / ((om2 + 6.3e6) ** 2 * (om2 + 379.4e6))
        if self.extended:
            e = e / (om2 ** 3 + 9.6e26)
        self.loudness = e / e.max()

        # Inverse cosine transform of the auditory spectrum.
        k = np.arange(self.p + 1)[:, None]
        jj = np.arange(b)[None, :]
        c = 2.0 * np.cos(k * jj * np.pi / (b - 1))
        c[:, 0] = 1.0
        c[:, b - 1] = np.cos(k[:, 0] * (b - 1) * np.pi / (b - 1))
        self.cosines = c

        i = np.arange(self.n)
        self.window = 0.54 - 0.46 * np.cos(2.0 * np.pi * i / (self.n - 1))

        self.history = []  # log band energies of earlier analysed frames
        self.y_prev = np.zeros(b)
        self.cepstra = np.zeros(self.p + 1)

    def screen(self, raw):
        """Returns the frame type and the samples with stuck runs zeroed."""
        x = raw.astype(np.float64)
        zeros = int(np.count_nonzero(raw == 0))
        stuck = 0
        start = 0
        for i in range(1, self.m + 1):
            if i == self.m or raw[i] != raw[start]:
                if raw[start] != 0 and i - start >= 5:
                    stuck += i - start
                    zeros += i - start
                    x[start:i] = 0.0
                start = i
        if stuck == self.m:
            return 4, x
        if zeros >= self.n // 2:
            return 3, x
        return 1, x

    def analyse(self, x):
        pre = x.copy()
        pre[1:] = x[1:] - self.alpha * x[:-1]
        pre[0] = (1.0 - self.alpha) * x[0]
        s = pre * self.window
        spectrum = np.fft.fft(s)[: self.n // 2]
        power = spectrum.real ** 2 + spectrum.imag ** 2
        e = self.weights @ power
        b = self.b
        if not self.rasta:
            xb = (e * self.loudness) ** LOUDNESS_POWER
            xb[0] = xb[1]
            xb[b - 1] = xb[b - 2]
        else:
            log_e = np.zeros(b)
            if self.jrasta:
                log_e[1 : b - 1] = np.log(1.0 + self.j * e[1 : b - 1])
            else:
                log_e[1 : b - 1] = np.log(e[1 : b - 1])
            log_e[0] = log_e[1]
            log_e[b - 1] = log_e[b - 2]
            self.history.insert(0, log_e)
            del self.history[5:]
            past = self.history + [np.zeros(b)] * (5 - len(self.history))
            y = 0.1 * (2 * past[0] + past[1] - past[3] - 2 * past[4]) + 0.98 * self.y_prev
            self.y_prev = y
            xb = (np.exp(y) * self.loudness) ** LOUDNESS_POWER
        r = self.cosines @ xb / (2.0 * (b - 1))

        # Levinson-Durbin.
        p = self.p
        a = np.zeros(p + 1)
        a[0] = 1.0
        err = r[0]
        for i in range(1, p + 1):
            k = -np.dot(a[:i], r[i:0:-1]) / err
            a[1:i] = a[1:i] + k * a[i - 1 : 0 : -1]
            a[i] = k
            err = err * (1.0 - k * k)
        a = a / err

        c = np.zeros(p + 1)
        c[0] = -math.log(a[0])
        for n in range(1, p + 1):
            acc = n * a[n]
            for k in range(1, n):
                acc += (n - k) * a[k] * c[n - k]
            c[n] = -(acc / n) / a[0]
        n = np.arange(1, p + 1)
        c[1:] = c[1:] * n ** LIFTER_POWER
        if self.sin_lifter:
            n = np.arange(p)
            c[:p] = c[:p] * (1.0 + 11.0 * np.sin(n * np.pi / 22.0))
        self.cepstra = c
        return s

    def frame(self, raw):
        kind, x = self.screen(raw)
        if kind == 1:
            x = self.analyse(x)
        out = self.cepstra[: self.p].copy()
        if self.use_energy:
            with np.errstate(divide="ignore"):
                out[0] = np.log(np.sum(x * x))
        return kind, out


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    plp = Plp(read_settings(argv[1]))
    samples = np.fromfile(argv[2], dtype="<i2")
    with open(argv[3], "w") as out:
        start = 0
        while start + plp.m <= len(samples):
            kind, values = plp.frame(samples[start : start + plp.m])
            out.write(" ".join([str(kind)] + [repr(float(v)) for v in values]) + "\n")
            start += plp.shift
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
