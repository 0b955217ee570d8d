"""How soon a streaming recogniser shows a word: utterances fed to
"zento recognise --raw --partial -" at the sampling rate, 10 ms of samples
every 10 ms against the clock, after a second of silence (the set loads
meanwhile), followed by a second of silence.

The latency of a word is the time from the end of its audio (its end in
the final result) to the arrival of the first result, partial or final,
that holds the same word starting at the same place (within 0.1 s); it can
be below zero when a partial result guesses a word before its audio ends.
The final-result latency is the time from the end of an utterance's last
word to its final result, where the silence detector ended the utterance
(the result at the end of the input waits for the input's end and is not
counted). Whisper and wav2vec 2.0 as the transformers
pipeline runs them do not stream: they see a file whole.
"""

from __future__ import annotations

import json
import math
import os
import statistics
import subprocess
import threading
import time
import wave

import measure

LEAD_SECONDS = 1.0
TAIL_SECONDS = 1.0
BLOCK_SECONDS = 0.01
START_TOLERANCE = 0.1


def word_latencies(arrivals: list[tuple[float, dict]]) -> tuple[list[float], list[float]]:
    """Latencies of the words of the final results (those at the end of
    the input too), and of the final results that the silence detector
    ended, from (arrival time in stream seconds, JSON record)
    pairs in arrival order."""
    seen: list[tuple[float, str, float]] = []  # arrival, word, start
    words: list[float] = []
    finals: list[float] = []
    for arrival, record in arrivals:
        record_words = record.get("words", [])
        for w in record_words:
            seen.append((arrival, w.get("word", ""), float(w.get("start", 0.0))))
        if record.get("type") == "partial" or not record_words:
            continue
        for w in record_words:
            first = min(a for a, word, start in seen
                        if word == w["word"] and abs(start - float(w["start"])) <= START_TOLERANCE)
            words.append(first - float(w["end"]))
        if record.get("type") != "end-of-input":  # that one waits for the stream's end
            finals.append(arrival - float(record_words[-1]["end"]))
    return words, finals


def percentile(values: list[float], fraction: float) -> float:
    """The value below which the given fraction of values lie (nearest rank)."""
    ordered = sorted(values)
    rank = max(1, min(len(ordered), math.ceil(fraction * len(ordered) - 1e-9)))
    return ordered[rank - 1]


def stream_one(command: list[str], samples: bytes, rate: int, log_path: str) -> list[tuple[float, dict]]:
    """Feeds lead-in silence, the samples and tail silence to the command's
    standard input at the sampling rate; returns its JSON records with
    their arrival times, in seconds since the first sample was due."""
    stream = (b"\0\0" * int(rate * LEAD_SECONDS) + samples + b"\0\0" * int(rate * TAIL_SECONDS))
    block = 2 * int(rate * BLOCK_SECONDS)
    with open(log_path, "ab") as log:
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=log)
        start = time.monotonic()

        def feed() -> None:
            try:
                for k, offset in enumerate(range(0, len(stream), block)):
                    delay = start + k * BLOCK_SECONDS - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    child.stdin.write(stream[offset:offset + block])
                    child.stdin.flush()
            except BrokenPipeError:
                pass
            finally:
                try:
                    child.stdin.close()
                except BrokenPipeError:
                    pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        arrivals = []
        for line in child.stdout:
            now = time.monotonic() - start
            line = line.strip()
            if line.startswith(b"{"):
                arrivals.append((now, json.loads(line)))
        writer.join()
        child.wait()
    if child.returncode != 0:
        raise RuntimeError(f"{command[0]} exited with {child.returncode} while streaming; see {log_path}")
    return arrivals


def measure_latency(zento: str, set_file: str, waves: list[str], out: str, threads: int,
                    cpus: str | None, result_period: int = 5) -> dict:
    """Streams each wave through its own zento process; medians and 90th
    percentiles of the word and final-result latencies, in milliseconds."""
    os.makedirs(out, exist_ok=True)
    command = [zento, "recognise", "--set", os.path.abspath(set_file), "--raw", "--partial",
               "--format", "json", "--result-period", str(result_period),
               "--threads", str(threads), "-q", "-"]
    command = measure.pinned(command, cpus)
    words: list[float] = []
    finals: list[float] = []
    log = os.path.join(out, "stream.stderr")
    with open(os.path.join(out, "stream.jsonl"), "w", encoding="utf-8") as copy:
        for path in waves:
            with wave.open(path, "rb") as w:
                rate = w.getframerate()
                samples = w.readframes(w.getnframes())
            arrivals = stream_one(command, samples, rate, log)
            for arrival, record in arrivals:
                copy.write(json.dumps({"wave": path, "arrival": round(arrival, 4),
                                       "record": record}) + "\n")
            # Times in the records count from the start of the stream, lead-in included.
            w_lat, f_lat = word_latencies(arrivals)
            words += w_lat
            finals += f_lat
    if not words:
        return {"stream_utterances": len(waves), "stream_words": 0}
    ms = lambda v: round(1000.0 * v)  # noqa: E731
    return {"stream_utterances": len(waves), "stream_words": len(words),
            "stream_result_period": result_period, "stream_threads": threads,
            "word_latency_median_ms": ms(statistics.median(words)),
            "word_latency_p90_ms": ms(percentile(words, 0.9)),
            "final_latency_median_ms": ms(statistics.median(finals)) if finals else None,
            "final_latency_p90_ms": ms(percentile(finals, 0.9)) if finals else None}
