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


def run(command: list[str], stderr_path: str, on_line: Callable[[str], None] | None = None,
        stdout_path: str | None = None, cwd: str | None = None) -> Usage:
    """Runs command; every line of its standard output goes to on_line (and
    into stdout_path when given), its standard error into stderr_path."""
    with open(stderr_path, "wb") as errors:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, cwd=cwd,
                                 text=True, encoding="utf-8", errors="replace")
        copy = open(stdout_path, "w", encoding="utf-8") if stdout_path else None
        try:
            for line in child.stdout:
                if copy:
                    copy.write(line)
                if on_line:
                    on_line(line.rstrip("\n"))
        finally:
            child.stdout.close()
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
