#!/usr/bin/env python3
"""Tests of the neural peers' plumbing (core lists, the worker's output
and call options), of the scoring of what the peers write (numbers in
digits), of the streaming latency and of the report's tables and plot
data. No model is loaded and nothing is downloaded.

    python3 -m unittest discover -s bench/peers -p 'test_*.py'
"""

import json
import os
import struct
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "accuracy"))
sys.path.insert(0, HERE)

try:
    import numpy  # noqa: F401  (the worker reads waves with it)
    HAVE_NUMPY = True
except ImportError:
    HAVE_NUMPY = False

import corpus as corpora  # noqa: E402
import evaluate  # noqa: E402
import measure  # noqa: E402
import neural  # noqa: E402
import neural_worker  # noqa: E402
import report  # noqa: E402
import scoring  # noqa: E402
import streaming  # noqa: E402


def write_wave(path, samples, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack(f"<{len(samples)}h", *samples))


class CoresTest(unittest.TestCase):
    def test_lists(self):
        for text, expected in [("3", [3]), ("11-14", [11, 12, 13, 14]), ("0,4-6", [0, 4, 5, 6]),
                               ("2,2,1-2", [2, 1]), (" 5 , 7 ", [5, 7])]:
            with self.subTest(text=text):
                self.assertEqual(neural.parse_cpus(text), expected)

    def test_bad_lists(self):
        for text in ["", "a", "3-", "5-2", "1,,x"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                neural.parse_cpus(text)

    def test_first_cores_for_the_threads(self):
        self.assertEqual(neural.cores_for("11-14", 1), "11")
        self.assertEqual(neural.cores_for("11-14", 4), "11,12,13,14")
        self.assertEqual(neural.cores_for("0,8,9", 2), "0,8")
        with self.assertRaises(ValueError):
            neural.cores_for("11-12", 4)


class WorkerOutputTest(unittest.TestCase):
    LINES = [
        "some library's banner",
        json.dumps({"type": "loaded", "model": "openai/whisper-tiny", "revision": "abc",
                    "import_wall": 2.0, "load_wall": 0.5, "load_cpu": 0.4,
                    "files": {"model.safetensors": 1000, "config.json": 20},
                    "versions": {"torch": "2"}}),
        json.dumps({"type": "result", "utt": "u1", "text": "I paid 25 dollars.", "wall": 0.5,
                    "cpu": 0.4, "seconds": 2.0, "chunked": False}),
        "{not json",
        json.dumps({"type": "result", "utt": "u2", "text": "", "wall": 0.25, "cpu": 0.2,
                    "seconds": 40.0, "chunked": True}),
    ]

    def test_parse(self):
        loaded, texts, timing = neural.parse_worker(self.LINES)
        self.assertEqual(loaded["model"], "openai/whisper-tiny")
        self.assertEqual(texts, {"u1": "I paid 25 dollars.", "u2": ""})
        self.assertEqual(timing["u2"], {"wall": 0.25, "cpu": 0.2, "seconds": 40.0, "chunked": True})

    def test_model_facts(self):
        loaded, _, _ = neural.parse_worker(self.LINES)
        facts = neural.model_facts(loaded)
        self.assertEqual(facts["model_bytes"], 1020)
        self.assertEqual((facts["load_seconds"], facts["import_seconds"]), (0.5, 2.0))
        self.assertEqual(facts["model_revision"], "abc")

    def test_command_holds_the_thread_pools(self):
        command = neural.worker_command("py", neural.PEERS["wav2vec2-base"], 4, "l.txt")
        self.assertEqual(command[0], "env")
        self.assertIn("OMP_NUM_THREADS=4", command)
        tail = command[command.index("py"):]
        self.assertEqual(tail[tail.index("--model") + 1], "facebook/wav2vec2-base-960h")
        self.assertEqual(tail[tail.index("--kind") + 1], "ctc")
        self.assertEqual(tail[tail.index("--threads") + 1], "4")
        self.assertEqual(measure.pinned(command, "3")[1:3], ["-c", "3"])


class CallOptionsTest(unittest.TestCase):
    def test_options(self):
        # (kind, seconds, expected keys besides generate_kwargs, stride)
        cases = [("whisper", 10.0, set(), None), ("whisper", 30.0, set(), None),
                 ("whisper", 45.0, {"chunk_length_s", "batch_size"}, None),
                 ("ctc", 10.0, set(), None),
                 ("ctc", 45.0, {"chunk_length_s", "batch_size", "stride_length_s"}, 5.0)]
        for kind, seconds, keys, stride in cases:
            with self.subTest(kind=kind, seconds=seconds):
                options = neural_worker.call_options(kind, seconds, 30.0)
                generate = options.pop("generate_kwargs", None)
                self.assertEqual(set(options), keys)
                self.assertEqual(options.get("stride_length_s"), stride)
                if kind == "whisper":
                    self.assertEqual(generate, {"language": "english", "task": "transcribe",
                                                "num_beams": 1, "do_sample": False})
                else:
                    self.assertIsNone(generate)

    @unittest.skipUnless(HAVE_NUMPY, "numpy (Debian package python3-numpy)")
    def test_read_wave(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.wav")
            write_wave(good, [0, 16384, -32768, 32767])
            samples = neural_worker.read_wave(good)
            self.assertEqual(samples.tolist(), [0.0, 0.5, -1.0, 32767 / 32768])
            slow = os.path.join(folder, "slow.wav")
            write_wave(slow, [0, 1], rate=8000)
            with self.assertRaises(ValueError):
                neural_worker.read_wave(slow)


# What the peers write, and the words every system is scored on: numbers
# in digits are spelled out by the project's normaliser, the same for every
# system's output and for the references.
PEER_OUTPUT_CASES = [
    ("I paid 25 dollars.", "i paid twenty five dollars"),
    ("It was 1984.", "it was nineteen eighty four"),
    ("$5.50 at 3:30 p.m.", "five dollars and fifty cents at three thirty p m"),
    ("10% of 2,500", "ten percent of two thousand five hundred"),
    ("Mr. Smith, the 3rd.", "mister smith the third"),
    ("IT'S A WELL-KNOWN FACT", "it's a well known fact"),  # wav2vec 2.0: capitals
    ("ONE OF  YG", "one of yg"),  # CTC's doubled spaces
    ("<noise> stay with <sil> me", "stay with me"),
]


class PeerOutputScoringTest(unittest.TestCase):
    def test_normalised_words(self):
        normaliser = corpora.Normaliser()
        for text, expected in PEER_OUTPUT_CASES:
            with self.subTest(text=text):
                self.assertEqual(" ".join(normaliser.words(text)), expected)

    def test_digits_score_as_words(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "corpus")
            os.makedirs(data)
            write_wave(os.path.join(data, "a.wav"), [0] * 1600)
            write_wave(os.path.join(data, "b.wav"), [0] * 1600)
            with open(os.path.join(data, "wav.scp"), "w") as f:
                f.write("a a.wav\nb b.wav\n")
            with open(os.path.join(data, "text"), "w") as f:
                f.write("a twenty five cats\nb in nineteen eighty four\n")
            with open(os.path.join(data, "utt2spk"), "w") as f:  # capitals: sclite lowers them
                f.write("a piper_en_GB-cori-high_0\nb piper_en_GB-cori-high_0\n")
            c = corpora.read_corpus(data)
            usage = measure.Usage(["peer"], 0, 1.0, 0.5, 0.4, 0.1, 100.0)
            result = evaluate.evaluate(c, {"a": "25 Cats.", "b": "In 1984 then"}, usage,
                                       os.path.join(folder, "out"), "peer",
                                       corpora.Normaliser())
            own = result["own"]
            self.assertEqual((own["words"], own["correct"], own["insertions"],
                              own["substitutions"], own["deletions"]), (7, 7, 1, 0, 0))
            with open(os.path.join(folder, "out", "hyp.trn")) as f:
                self.assertIn("twenty five cats", f.read())
            if scoring.find_sclite():
                self.assertEqual(result["disagreements"], [])
                self.assertEqual(result["sclite"]["insertions"], 1)


def record(kind, words):
    return {"type": kind, "words": [{"word": w, "start": s, "end": e} for w, s, e in words]}


class StreamingLatencyTest(unittest.TestCase):
    def test_latencies(self):
        arrivals = [
            (1.30, record("partial", [("stay", 1.0, 1.2)])),
            (1.50, record("partial", [("stay", 1.02, 1.4), ("width", 1.4, 1.5)])),
            (1.90, record("partial", [("stay", 1.0, 1.4), ("with", 1.4, 1.6), ("me", 1.6, 1.8)])),
            (2.40, record("final", [("stay", 1.0, 1.4), ("with", 1.4, 1.6), ("me", 1.6, 1.85)])),
            (2.60, record("partial", [("go", 2.4, 2.5)])),
            (4.00, record("end-of-input", [("go", 2.45, 2.7)])),
        ]
        words, finals = streaming.word_latencies(arrivals)
        # stay: first held at 1.30 (start within 0.1 s), ends at 1.4: -0.1;
        # with: first at 1.90 (width is another word), ends 1.6: 0.3;
        # me: 1.90 - 1.85; go: 2.60 - 2.7.
        expected = [-0.10, 0.30, 0.05, -0.10]
        self.assertEqual(len(words), len(expected))
        for got, want in zip(words, expected):
            self.assertAlmostEqual(got, want, places=6)
        # The final ended by silence counts, the one at the input's end not.
        self.assertEqual(len(finals), 1)
        self.assertAlmostEqual(finals[0], 2.40 - 1.85, places=6)

    def test_a_word_moved_in_time_is_a_new_word(self):
        arrivals = [(0.5, record("partial", [("a", 0.0, 0.2)])),
                    (1.0, record("final", [("a", 0.3, 0.5)]))]
        words, _ = streaming.word_latencies(arrivals)
        self.assertEqual(len(words), 1)
        self.assertAlmostEqual(words[0], 0.5, places=6)

    def test_percentile(self):
        values = [float(v) for v in range(1, 11)]
        self.assertEqual(streaming.percentile(values, 0.9), 9.0)
        self.assertEqual(streaming.percentile(values, 0.5), 5.0)
        self.assertEqual(streaming.percentile(values, 0.95), 10.0)
        self.assertEqual(streaming.percentile([3.0], 0.9), 3.0)


def result(system, threads, wer, rtf, set_name="dev", **extra):
    counts = {"sentences": 2, "words": 10, "substitutions": 1, "deletions": 1,
              "insertions": 0, "wer": wer}
    r = {"label": f"{system} ({threads} thr)", "system": system, "threads": threads,
         "set_name": set_name, "own": counts, "rtf_cpu": rtf, "rtf_wall": rtf * 1.1,
         "peak_rss_mb": 100.0 * threads, "scorers_agree": True,
         "speakers": {"v1": dict(counts, wer=wer)}}
    r.update(extra)
    return r


class ReportTest(unittest.TestCase):
    RESULTS = [
        result("zento", 1, 20.0, 0.05, model_bytes=35e6, startup_wall_seconds=0.3,
               streams=True, word_latency_median_ms=250, word_latency_p90_ms=500,
               stream_words=40),
        result("zento", 4, 20.0, 0.02),
        result("pocketsphinx-own", 1, 50.0, 0.2, streams=True),
        result("whisper-small", 1, 10.0, 1.4, streams=False),
        result("whisper-small", 4, 12.0, 0.6, streams=False),
        result("whisper-small", 1, 30.0, 1.5, set_name="fotaq-dev", streams=False),
    ]

    def rows(self):
        lines = report.systems_table(self.RESULTS).splitlines()
        return {tuple(c.strip() for c in line.strip("|").split("|")[:2]): line
                for line in lines[2:]}

    def test_one_row_per_set_and_system(self):
        rows = self.rows()
        self.assertEqual(set(rows), {("dev", "zento"), ("dev", "pocketsphinx-own"),
                                     ("dev", "whisper-small"), ("fotaq-dev", "whisper-small")})
        zento = [c.strip() for c in rows[("dev", "zento")].strip("|").split("|")]
        # RTF cpu and wall at 1 and at 4 threads, RSS of both, model, start-up.
        self.assertEqual(zento[8:14], ["0.0500", "0.0550", "0.0200", "0.0220", "100 / 400", "35"])
        self.assertIn("250 ms median", rows[("dev", "zento")])
        self.assertIn("| n/a | n/a |", rows[("dev", "pocketsphinx-own")])
        self.assertIn("yes (not measured)", rows[("dev", "pocketsphinx-own")])
        self.assertIn("WER by threads: 10.00, 12.00", rows[("dev", "whisper-small")])

    def test_voices(self):
        table = report.voices_table(self.RESULTS, "dev")
        self.assertIn("| v1 | 10 | 20.0 | 50.0 | 10.0 |", table)
        self.assertIsNone(report.voices_table([result("zento", 1, 1.0, 0.1, speakers={})], "dev"))

    def test_plot_data(self):
        rows = report.plot_rows(self.RESULTS)
        self.assertIn(("dev", "whisper-small", 1.4, 1.4 * 1.1, 10.0), rows)
        self.assertEqual(len(rows), 4)
        with tempfile.TemporaryDirectory() as folder:
            report.plot(self.RESULTS, folder)
            with open(os.path.join(folder, "wer-rtf.dat")) as d:
                blocks = d.read().split("\n\n\n")
            self.assertEqual(len(blocks), 2)  # one gnuplot index per set
            self.assertIn("fotaq-dev\twhisper-small\t1.5000", blocks[1])
            with open(os.path.join(folder, "wer-rtf.gp")) as g:
                script = g.read()
            self.assertNotIn(folder, script)  # files named relative to the folder
            self.assertIn("index 1", script)


if __name__ == "__main__":
    unittest.main()
