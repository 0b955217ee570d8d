"""Runs "zento recognise" over a corpus in one process, through a list file."""

from __future__ import annotations

import functools
import json
import os
import re
import shlex
import subprocess
import wave

import measure
from corpus import REPO, Corpus


def default_zento() -> str:
    return os.path.join(REPO, "build", "tools", "zento")


@functools.lru_cache(maxsize=None)
def _usage_text(zento: str) -> str:
    """The help of zento and the usage of "zento recognise" (older tools
    print it for an unknown option)."""
    text = ""
    for arguments in (["--help"], ["recognise", "--help"]):
        done = subprocess.run([zento] + arguments, capture_output=True, text=True)
        text += done.stdout + done.stderr
    return text


def result_option(zento: str) -> list[str]:
    """The option that makes zento print one JSON object per result."""
    usage = _usage_text(zento)
    if "--format" in usage and "json" in usage:
        return ["--format", "json"]
    return ["--json"]


def supports(zento: str, option: str) -> bool:
    """True when the usage text of "zento recognise" names option."""
    return re.search(re.escape(option) + r"(?![\w-])", _usage_text(zento)) is not None


def recognise(zento: str, set_file: str, corpus: Corpus, out: str, options: str = "",
              cpus: str | None = None, label: str = "zento",
              warmup: str | None = None) -> tuple[dict[str, str], measure.Usage]:
    """Recognises every utterance; returns the hypothesis text per utterance
    (the results of a file joined in order) and the measured usage.

    warmup: a wave recognised first and left out of the hypotheses (the
    front end's running mean settles on it).
    """
    if not os.access(zento, os.X_OK):
        raise FileNotFoundError(f"{zento}: no zento executable (build the tools, or pass --zento)")
    os.makedirs(out, exist_ok=True)
    list_file = os.path.join(out, "waves.lst")
    by_path = {}
    with open(list_file, "w", encoding="utf-8") as lines:
        if warmup:
            lines.write(os.path.abspath(warmup) + "\n")
        for u in corpus.utterances:
            lines.write(u.wave + "\n")
            by_path[u.wave] = u
            by_path[os.path.realpath(u.wave)] = u
    command = [zento, "recognise", "--set", os.path.abspath(set_file)]
    command += shlex.split(options) + result_option(zento) + ["--list", list_file]
    words: dict[str, list[str]] = {}
    progress = measure.Progress(label, len(corpus.utterances), corpus.seconds)

    def on_line(line: str) -> None:
        if not line.strip():
            return
        record = json.loads(line)
        if record.get("type") == "partial":
            return
        path = record["file"]
        u = by_path.get(path) or by_path.get(os.path.realpath(path))
        if u is None:
            return  # the warm-up file
        if u.utt not in words:
            words[u.utt] = []
            progress.step(u.seconds)
        words[u.utt].extend(w["word"] for w in record.get("words", []))

    usage = measure.run(measure.pinned(command, cpus), os.path.join(out, "zento.stderr"),
                        on_line, os.path.join(out, "zento.jsonl"))
    progress.finish()
    if usage.returncode != 0:
        with open(os.path.join(out, "zento.stderr"), encoding="utf-8", errors="replace") as e:
            tail = e.read().strip().splitlines()[-5:]
        raise RuntimeError(f"zento exited with {usage.returncode}: " + " | ".join(tail))
    return {utt: " ".join(w) for utt, w in words.items()}, usage


def startup(zento: str, set_file: str, out: str, rate: int, repeats: int = 3,
            cpus: str | None = None) -> dict:
    """Loading the set, starting and stopping: the quickest of repeats runs
    of zento recognise over a quarter of a second of silence at rate."""
    os.makedirs(out, exist_ok=True)
    silence = os.path.join(out, "silence.wav")
    with wave.open(silence, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\0\0" * (rate // 4))
    command = [zento, "recognise", "--set", os.path.abspath(set_file), silence]
    runs = []
    for k in range(repeats):
        usage = measure.run(measure.pinned(command, cpus), os.path.join(out, f"startup{k}.stderr"))
        if usage.returncode != 0:
            raise RuntimeError(f"zento exited with {usage.returncode} on {silence}")
        runs.append(usage)
    best = min(runs, key=lambda u: u.wall_seconds)
    return {"startup_wall_seconds": round(best.wall_seconds, 3),
            "startup_cpu_seconds": round(best.cpu_seconds, 3),
            "startup_peak_rss_mb": round(best.peak_rss_mb, 1), "startup_runs": repeats}
