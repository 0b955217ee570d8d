"""Runs a recogniser as a child process and measures it.

CPU time (user + system) and peak resident memory come from the child's own
resource usage as wait4 returns it, the same figures that getrusage with
RUSAGE_CHILDREN adds up, but for this child alone; wall time from the
monotonic clock around the run.
"""

from __future__ import annotations

import dataclasses
import os
import shutil
import subprocess
import sys
import time
from typing import Callable


@dataclasses.dataclass
class Usage:
    command: list[str]
    returncode: int
    wall_seconds: float
    cpu_seconds: float
    user_seconds: float
    system_seconds: float
    peak_rss_mb: float  # ru_maxrss is in kilobytes on Linux


def pinned(command: list[str], cpus: str | None) -> list[str]:
    """command run through taskset on the given cores (for example "3" or
    "2-5") when cpus is given."""
    if not cpus:
        return list(command)
    taskset = shutil.which("taskset")
    if not taskset:
        raise FileNotFoundError("taskset not found (Debian package util-linux)")
    return [taskset, "-c", cpus] + list(command)


def run(command: list[str], log_path: str, on_line: Callable[[str], None] | None = None,
        copy_path: str | None = None, cwd: str | None = None,
        lines_from: str = "stdout") -> Usage:
    """Runs command and waits for it.

    lines_from "stdout": every line of its standard output goes to on_line
    (and into copy_path when given), its standard error into log_path.
    lines_from "stderr": the other way round, for a tool that reports its
    progress on standard error.
    """
    if lines_from not in ("stdout", "stderr"):
        raise ValueError(f"lines_from: {lines_from}")
    with open(log_path, "wb") as log:
        start = time.monotonic()
        streams = ({"stdout": subprocess.PIPE, "stderr": log} if lines_from == "stdout"
                   else {"stdout": log, "stderr": subprocess.PIPE})
        child = subprocess.Popen(command, cwd=cwd, text=True, encoding="utf-8",
                                 errors="replace", **streams)
        pipe = child.stdout if lines_from == "stdout" else child.stderr
        copy = open(copy_path, "w", encoding="utf-8") if copy_path else None
        try:
            for line in pipe:
                if copy:
                    copy.write(line)
                if on_line:
                    on_line(line.rstrip("\n"))
        finally:
            pipe.close()
            if copy:
                copy.close()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return Usage(command, child.returncode, wall, usage.ru_utime + usage.ru_stime,
                 usage.ru_utime, usage.ru_stime, usage.ru_maxrss / 1024.0)


class Progress:
    """One line on standard error, rewritten at most a few times a second."""

    def __init__(self, label: str, total: int, seconds: float) -> None:
        self.label, self.total, self.seconds = label, total, seconds
        self.done, self.done_seconds = 0, 0.0
        self._start = time.monotonic()
        self._shown = 0.0
        self._tty = sys.stderr.isatty()

    def step(self, seconds: float) -> None:
        self.done += 1
        self.done_seconds += seconds
        now = time.monotonic()
        if now - self._shown >= (0.25 if self._tty else 5.0) or self.done == self.total:
            self._shown = now
            elapsed = now - self._start
            speed = self.done_seconds / elapsed if elapsed > 0 else 0.0
            line = (f"{self.label}: {self.done}/{self.total} utterances, "
                    f"{self.done_seconds:.0f}/{self.seconds:.0f} s of audio, {speed:.1f}x real time")
            sys.stderr.write(("\r" + line + "\033[K") if self._tty else line + "\n")
            sys.stderr.flush()

    def finish(self) -> None:
        if self._tty:
            sys.stderr.write("\n")
            sys.stderr.flush()
