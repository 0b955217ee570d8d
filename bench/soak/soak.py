#!/usr/bin/env python3
"""Soak run of the engine through its exports, as a careless host drives it.

Writes the tone language demonstration into a temporary folder (with
zento-demo-set), adds bad files beside its sentences (a recording cut short
of its data size, a wave at 8 kHz, a folder, a file that does not exist)
and then runs the engine again and again until the wanted amount of audio
has been recognised (files whose end-of-input result arrived): each run initialises the engine, starts it, lets several
host threads queue random files with AddFile at the same time, and ends
with a graceful stop or, at a random moment, a stop without grace; then it
waits for completion and de-initialises. A call that does not return
within a minute counts as a hang and ends the soak with exit code 1.

Every minute (and at the end) one line: elapsed minutes, runs, seconds of
audio queued (accepted or refused) and recognised, final results, errors, warnings,
resident memory (MiB) and threads of the process; at the end the most
frequent messages (SOAK_FULL=1 in the environment keeps their file names).

    bench/soak/soak.py --library build/libzento.so \\
        --demo-set build/tools/zento-demo-set [--audio-minutes 60] [--threads 4]
"""

import argparse
import ctypes
import os
import random
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import wave


class ResultRecord(ctypes.Structure):
    _fields_ = [("words", ctypes.c_void_p), ("wordCount", ctypes.c_int32),
                ("firstWordIndex", ctypes.c_int32), ("frame", ctypes.c_uint32),
                ("posteriors", ctypes.c_bool), ("wordGraph", ctypes.c_void_p),
                ("contextWord1", ctypes.c_uint32), ("contextWord2", ctypes.c_uint32),
                ("adaptationFrames", ctypes.c_void_p), ("type", ctypes.c_uint16),
                ("unit", ctypes.c_int32), ("name", ctypes.c_char * 256),
                ("end", ctypes.c_bool), ("wordCapacity", ctypes.c_int32)]


RESULT = ctypes.CFUNCTYPE(None, ctypes.POINTER(ResultRecord))
ERROR = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
WARNING = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p)
OTHER = ctypes.c_void_p


class Callbacks(ctypes.Structure):
    _fields_ = [("result", RESULT), ("error", ERROR), ("warning", WARNING),
                ("status", OTHER), ("progress", OTHER), ("playback", OTHER),
                ("volume", OTHER), ("soundData", OTHER)]


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.results = 0
        self.errors = 0
        self.warnings = 0
        self.recognised = 0.0
        self.messages = {}

    def add(self, what, text=None):
        with self.lock:
            setattr(self, what, getattr(self, what) + 1)
            if text is not None:
                key = text if os.environ.get("SOAK_FULL") else text.split(" /")[0]
                self.messages[key] = self.messages.get(key, 0) + 1


def process_figures():
    rss, threads = 0, 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) // 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads


def write_bad_files(folder, good):
    with open(good, "rb") as f:
        data = bytearray(f.read())
    with open(os.path.join(folder, "bad-truncated.wav"), "wb") as f:
        f.write(data[: len(data) // 2])  # its data size field still says the whole length
    rate = bytearray(data)
    struct.pack_into("<II", rate, 24, 8000, 16000)
    with open(os.path.join(folder, "bad-rate.wav"), "wb") as f:
        f.write(rate)
    os.makedirs(os.path.join(folder, "bad-folder.wav"), exist_ok=True)
    return [os.path.join(folder, name)
            for name in ("bad-truncated.wav", "bad-rate.wav", "bad-folder.wav",
                         "bad-missing.wav")]


def call_with_limit(function, what, seconds=60):
    done = threading.Event()

    def run():
        function()
        done.set()

    threading.Thread(target=run, daemon=True).start()
    if not done.wait(seconds):
        print(f"HANG: {what} did not return within {seconds} s", flush=True)
        os._exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--demo-set", required=True, help="the zento-demo-set executable")
    parser.add_argument("--audio-minutes", type=float, default=60.0)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--bad-share", type=float, default=0.005,
                        help="share of queued files that are bad")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    folder = tempfile.mkdtemp(prefix="zento-soak-")
    try:
        subprocess.run([args.demo_set, folder, "20"], check=True, stdout=subprocess.DEVNULL)
        sentences = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                           if n.startswith("sentence") and n.endswith(".wav"))
        durations = {}
        for path in sentences:
            with wave.open(path) as w:
                durations[path] = w.getnframes() / w.getframerate()
        bad = write_bad_files(folder, sentences[0])
        warmup = os.path.join(folder, "warmup.wav")

        lib = ctypes.CDLL(args.library)
        lib.GetStatus.restype = ctypes.c_uint32
        counts = Counts()

        def on_result(record):
            if record.contents.type & 0x7F != 0:
                counts.add("results")
            if record.contents.type & 1:  # the end of an input file
                seconds = durations.get(record.contents.name.decode(errors="replace"))
                if seconds is not None:
                    with counts.lock:
                        counts.recognised += seconds

        def on_error(text):
            counts.add("errors", text.decode(errors="replace"))

        def on_warning(kind, text):
            counts.add("warnings", f"{kind} " + text.decode(errors="replace"))

        callbacks = Callbacks(RESULT(on_result), ERROR(on_error), WARNING(on_warning))
        settings = ctypes.create_string_buffer(64)
        struct.pack_into("<i", settings, 0, 2)  # processorCount
        set_path = os.path.join(folder, "tone.set").encode()

        start = time.monotonic()
        queued_audio = 0.0
        runs = 0
        next_report = 60.0
        audio_lock = threading.Lock()

        def report(final=False):
            rss, threads = process_figures()
            with counts.lock:
                line = (f"{(time.monotonic() - start) / 60:6.1f} min  runs {runs}  "
                        f"audio queued {queued_audio:7.0f} s recognised {counts.recognised:7.0f} s  "
                        f"results {counts.results}  "
                        f"errors {counts.errors}  warnings {counts.warnings}  "
                        f"rss {rss} MiB  threads {threads}")
            print(("end " if final else "") + line, flush=True)

        while counts.recognised < args.audio_minutes * 60:
            runs += 1
            lib.Initialize(set_path, 1, ctypes.byref(callbacks), settings, False, False)
            lib.Start()
            lib.AddFile(warmup.encode(), 0, 0)
            per_thread = rng.randint(5, 40)
            graceless = rng.random() < 0.3

            def feeder(seed):
                nonlocal queued_audio
                local = random.Random(seed)
                for _ in range(per_thread):
                    if local.random() < args.bad_share:
                        lib.AddFile(local.choice(bad).encode(), 0, 0)
                    else:
                        path = local.choice(sentences)
                        lib.AddFile(path.encode(), 0, 0)
                        with audio_lock:
                            queued_audio += durations[path]

            feeders = [threading.Thread(target=feeder, args=(rng.random(),))
                       for _ in range(args.threads)]
            for thread in feeders:
                thread.start()
            if graceless:
                time.sleep(rng.random() * 2.0)
                call_with_limit(lambda: lib.Stop(False), "Stop(false)")
            for thread in feeders:
                call_with_limit(thread.join, "AddFile")
            if not graceless:
                call_with_limit(lambda: lib.Stop(True), "Stop(true)")
            call_with_limit(lib.WaitForCompletion, "WaitForCompletion")
            call_with_limit(lib.DeInitialize, "DeInitialize")
            if time.monotonic() - start >= next_report:
                report()
                next_report += 60.0
        report(final=True)
        with counts.lock:
            for message, n in sorted(counts.messages.items(), key=lambda m: -m[1])[:12]:
                print(f"  {n:6d}  {message}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
