"""Corpus folders (wav.scp, text, optional utt2spk) and text normalisation."""

from __future__ import annotations

import dataclasses
import importlib
import os
import re
import sys
import wave

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NORMALISER = os.path.join(REPO, "tools", "zento-text", "zento_text.py")

# Tokens that stand for no word: <noise>, <s>, [NOISE], <sil>.
_NON_WORD = re.compile(r"^(<[^>]*>|\[[^\]]*\])$")


@dataclasses.dataclass
class Utterance:
    utt: str
    wave: str  # absolute path
    text: str  # the transcript as written in the corpus
    speaker: str | None
    seconds: float


@dataclasses.dataclass
class Corpus:
    folder: str
    utterances: list[Utterance]
    has_speakers: bool

    @property
    def seconds(self) -> float:
        return sum(u.seconds for u in self.utterances)

    def utt2spk(self) -> dict[str, str] | None:
        if not self.has_speakers:
            return None
        return {u.utt: u.speaker or "unknown" for u in self.utterances}


class CorpusError(Exception):
    pass


def _read_table(path: str, required: bool) -> dict[str, str]:
    table: dict[str, str] = {}
    if not os.path.exists(path):
        if required:
            raise CorpusError(f"{path}: missing")
        return table
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            key, _, value = line.partition(" ")
            if key in table:
                raise CorpusError(f"{path}:{number}: utterance {key} given twice")
            table[key] = value.strip()
    return table


def wave_seconds(path: str) -> float:
    """The duration of a PCM wave file."""
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes() / float(w.getframerate())
    except (wave.Error, EOFError) as error:
        raise CorpusError(f"{path}: not a PCM wave file ({error})") from None


def read_corpus(folder: str, limit: int | None = None,
                per_speaker: int | None = None) -> Corpus:
    """Reads a corpus folder; utterances in the order of wav.scp.

    limit: only the first so many utterances; per_speaker: only the first
    so many of each speaker (of utt2spk).
    """
    folder = os.path.abspath(folder)
    waves = _read_table(os.path.join(folder, "wav.scp"), True)
    texts = _read_table(os.path.join(folder, "text"), True)
    speakers = _read_table(os.path.join(folder, "utt2spk"), False)
    utterances = []
    taken: dict[str, int] = {}
    for utt, path in waves.items():
        if limit is not None and len(utterances) >= limit:
            break
        if per_speaker is not None:
            speaker = speakers.get(utt)
            if taken.get(speaker, 0) >= per_speaker:
                continue
            taken[speaker] = taken.get(speaker, 0) + 1
        if path.endswith("|"):
            raise CorpusError(f"wav.scp: {utt}: commands are not supported, only wave paths")
        if utt not in texts:
            raise CorpusError(f"text: no transcript for {utt}")
        full = path if os.path.isabs(path) else os.path.join(folder, path)
        if not os.path.isfile(full):
            raise CorpusError(f"wav.scp: {utt}: {full} does not exist")
        utterances.append(Utterance(utt, full, texts[utt], speakers.get(utt),
                                    wave_seconds(full)))
    if not utterances:
        raise CorpusError(f"{folder}: no utterances")
    return Corpus(folder, utterances, bool(speakers))


def inside(path: str, folder: str) -> bool:
    """True when path is folder or lies below it."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


class Normaliser:
    """The project's text normaliser, loaded on first use."""

    def __init__(self) -> None:
        self._function = None

    def _load(self):
        if not os.path.exists(NORMALISER):
            raise CorpusError(f"text normaliser {NORMALISER} not found")
        folder = os.path.dirname(NORMALISER)
        if folder not in sys.path:
            sys.path.insert(0, folder)
        module = importlib.import_module("zento_text")
        return module.normalise_words

    def words(self, text: str) -> list[str]:
        """The scored words of a text: normalised, without non-word tokens."""
        if self._function is None:
            self._function = self._load()
        return [w for w in self._function(text).split() if not _NON_WORD.match(w)]
