#!/usr/bin/env python3
"""The same corpus through PocketSphinx (pocketsphinx_batch), measured and
scored like zento.

    bench/peers/pocketsphinx.py --corpus DIR [--out DIR] [--cpus LIST]
        [--conditions own,project] [--model DIR] [--lm ARPA] [--lexicon FILE]
        [--limit N] [--per-speaker N]

Conditions: "own" uses PocketSphinx's own models (en-us acoustic model,
en-us.lm.bin, cmudict-en-us.dict); "project" uses the project's ARPA
language model (recipes/en/work/lm/lm.arpa, else the set build's
recipes/en/work/set/lm/words.arpa) and its lexicon converted back to CMU
phones, with
PocketSphinx's acoustic model, so that acoustic models and search compare
on equal terms. By default "project" runs when both files exist.
"""

from __future__ import annotations

import argparse
import os
import re
import shlex
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "accuracy"))
sys.path.insert(0, HERE)

import corpus as corpora  # noqa: E402
import dictionary  # noqa: E402
import evaluate  # noqa: E402
import measure  # noqa: E402

MODEL = "/usr/share/pocketsphinx/model/en-us"
RECIPE = os.path.join(corpora.REPO, "recipes", "en")
# The recipe's language model: one left in work/lm, else the one the set
# build estimated.
PROJECT_LMS = [os.path.join(RECIPE, "work", "lm", "lm.arpa"),
               os.path.join(RECIPE, "work", "set", "lm", "words.arpa")]
PROJECT_LM = next((p for p in PROJECT_LMS if os.path.exists(p)), PROJECT_LMS[0])
PROJECT_LEXICON = os.path.join(RECIPE, "work", "lang", "lexicon.txt")
PHONES = os.path.join(RECIPE, "phones.txt")

_HYP = re.compile(r"^(.*?)\s*\((\S+?)(?:\s+-?\d+)?\)\s*$")
_ALTERNATIVE = re.compile(r"\(\d+\)$")
_DONE = re.compile(r"batch\.c\(\d+\): (\S+): [\d.]+ seconds speech")
_TOTAL = re.compile(r"TOTAL ([\d.]+) seconds speech, ([\d.]+) seconds CPU, ([\d.]+) seconds wall")


def write_raw(c: corpora.Corpus, folder: str) -> dict[str, str]:
    """Headerless copies of the waves (16-bit samples), named u000001.raw
    and so on; returns utterance -> control file entry."""
    os.makedirs(folder, exist_ok=True)
    names = {}
    for number, u in enumerate(c.utterances, 1):
        name = f"u{number:06d}"
        names[u.utt] = name
        path = os.path.join(folder, name + ".raw")
        with wave.open(u.wave, "rb") as w:
            if w.getsampwidth() != 2 or w.getnchannels() != 1 or w.getframerate() != 16000:
                raise corpora.CorpusError(f"{u.wave}: PocketSphinx is fed 16-bit mono 16 kHz")
            samples = w.readframes(w.getnframes())
        with open(path + ".tmp", "wb") as raw:
            raw.write(samples)
        os.replace(path + ".tmp", path)
    return names


def parse_hyp(path: str) -> dict[str, str]:
    """control entry -> hypothesis text, from a -hyp file."""
    hyps = {}
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = _HYP.match(line.rstrip("\n"))
            if match:
                words = [_ALTERNATIVE.sub("", w) for w in match.group(1).split()]
                hyps[match.group(2)] = " ".join(words)
    return hyps


def recognise(c: corpora.Corpus, out: str, lm: str, dic: str, hmm: str, cpus: str | None,
              label: str, options: str = "") -> tuple[dict[str, str], measure.Usage, dict]:
    """Runs pocketsphinx_batch over the corpus; hypotheses per utterance,
    usage, and what PocketSphinx itself reported."""
    os.makedirs(out, exist_ok=True)
    raw = os.path.join(os.path.dirname(out), "raw")
    names = write_raw(c, raw)
    control = os.path.join(out, "control.txt")
    with open(control, "w", encoding="utf-8") as ctl:
        for u in c.utterances:
            ctl.write(names[u.utt] + "\n")
    hyp = os.path.join(out, "hyp.txt")
    lm_option = "-lm"
    command = ["pocketsphinx_batch", "-ctl", control, "-cepdir", raw, "-cepext", ".raw",
               "-adcin", "yes", "-samprate", "16000", "-hmm", hmm, lm_option, lm, "-dict", dic,
               "-hyp", hyp] + shlex.split(options)
    seconds = {names[u.utt]: u.seconds for u in c.utterances}
    progress = measure.Progress(label, len(c.utterances), c.seconds)
    reported = {}

    def on_line(line: str) -> None:
        done = _DONE.search(line)
        if done and done.group(1) in seconds:
            progress.step(seconds[done.group(1)])
        total = _TOTAL.search(line)
        if total:
            speech, cpu, wall = map(float, total.groups())
            reported.update(speech_seconds=speech, decode_cpu_seconds=cpu,
                            decode_wall_seconds=wall)

    usage = measure.run(measure.pinned(command, cpus), os.path.join(out, "stdout.txt"),
                        on_line, os.path.join(out, "log.txt"), lines_from="stderr")
    progress.finish()
    if usage.returncode != 0:
        raise RuntimeError(f"pocketsphinx_batch exited with {usage.returncode}; "
                           f"see {os.path.join(out, 'log.txt')}")
    by_name = parse_hyp(hyp)
    if reported.get("speech_seconds"):
        reported["decode_rtf_cpu"] = round(reported["decode_cpu_seconds"] / c.seconds, 4)
    return {u.utt: by_name.get(names[u.utt], "") for u in c.utterances}, usage, reported


def files_bytes(paths: list[str]) -> int:
    """The size of files and of everything below folders, in bytes."""
    total = 0
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                total += sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        elif os.path.exists(path):
            total += os.path.getsize(path)
    return total


def startup(out: str, lm: str, dic: str, hmm: str, cpus: str | None, repeats: int = 3) -> dict:
    """Loading the models, starting and stopping: the quickest of repeats
    runs of pocketsphinx_batch over a quarter of a second of silence."""
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "silence.raw"), "wb") as raw:
        raw.write(b"\0\0" * 4000)
    control = os.path.join(out, "control.txt")
    with open(control, "w", encoding="utf-8") as ctl:
        ctl.write("silence\n")
    command = ["pocketsphinx_batch", "-ctl", control, "-cepdir", out, "-cepext", ".raw",
               "-adcin", "yes", "-samprate", "16000", "-hmm", hmm, "-lm", lm, "-dict", dic,
               "-hyp", os.path.join(out, "hyp.txt")]
    runs = []
    for k in range(repeats):
        usage = measure.run(measure.pinned(command, cpus), os.path.join(out, f"stdout{k}.txt"),
                            copy_path=None, lines_from="stderr")
        if usage.returncode != 0:
            raise RuntimeError(f"pocketsphinx_batch exited with {usage.returncode} on silence")
        runs.append(usage)
    best = min(runs, key=lambda u: u.wall_seconds)
    return {"startup_wall_seconds": round(best.wall_seconds, 3),
            "startup_cpu_seconds": round(best.cpu_seconds, 3),
            "startup_peak_rss_mb": round(best.peak_rss_mb, 1), "startup_runs": repeats}


def project_dictionary(out: str, lm: str, lexicon: str, phones: str) -> tuple[str, dict]:
    """The project's lexicon as a PocketSphinx dictionary of the LM's words."""
    dic = os.path.join(out, "project.dic")
    stats = dictionary.convert(lexicon, phones, dic, dictionary.arpa_words(lm))
    return dic, stats


def run_conditions(c: corpora.Corpus, out: str, conditions: list[str], cpus: str | None,
                   model: str, lm: str, lexicon: str, phones: str, options: str,
                   normaliser: corpora.Normaliser, with_startup: bool = False) -> list[dict]:
    """Each condition, scored; with_startup: also its start-up time, and in
    every case the size of its model files, as the other systems'."""
    results = []
    hmm = os.path.join(model, "en-us")
    for condition in conditions:
        folder = os.path.join(out, f"pocketsphinx-{condition}")
        if condition == "own":
            label = "pocketsphinx (own models)"
            lm_file = os.path.join(model, "en-us.lm.bin")
            dic = os.path.join(model, "cmudict-en-us.dict")
            extra = {}
        elif condition == "project":
            label = "pocketsphinx (project LM and lexicon)"
            os.makedirs(folder, exist_ok=True)
            lm_file = lm
            dic, stats = project_dictionary(folder, lm, lexicon, phones)
            sys.stderr.write(f"{label}: dictionary {stats}\n")
            extra = {"dictionary": stats}
        else:
            raise ValueError(f"unknown condition {condition!r} (own, project)")
        hyps, usage, reported = recognise(c, folder, lm_file, dic, hmm, cpus, label, options)
        extra.update(condition=condition, lm=lm_file, dict=dic, cpus=cpus,
                     pocketsphinx_reported=reported, system=f"pocketsphinx-{condition}",
                     threads=1, streams=True, model=hmm,
                     model_bytes=files_bytes([hmm, lm_file, dic]))
        if with_startup:
            extra.update(startup(os.path.join(folder, "startup"), lm_file, dic, hmm, cpus))
        results.append(evaluate.evaluate(c, hyps, usage, folder, label, normaliser, extra))
    return results


def default_conditions(lm: str, lexicon: str) -> list[str]:
    if os.path.exists(lm) and os.path.exists(lexicon):
        return ["own", "project"]
    return ["own"]


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--conditions", help="own, project or own,project "
                        "(default: project too when its LM and lexicon exist)")
    parser.add_argument("--model", default=MODEL, help="PocketSphinx model folder")
    parser.add_argument("--lm", default=PROJECT_LM, help="the project's ARPA model")
    parser.add_argument("--lexicon", default=PROJECT_LEXICON, help="the project's lexicon")
    parser.add_argument("--phones", default=PHONES, help="the phone alphabet")
    parser.add_argument("--ps-options", default="", help="further pocketsphinx_batch options")


def main(argv: list[str] | None = None) -> int:
    import run  # the accuracy harness' shared options

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    run.add_common(parser)
    add_arguments(parser)
    args = parser.parse_args(argv)
    conditions = (args.conditions.split(",") if args.conditions
                  else default_conditions(args.lm, args.lexicon))
    try:
        c = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = run.check_out(args.out or run.default_out("pocketsphinx"), c.folder)
        sys.stderr.write(f"pocketsphinx: {len(c.utterances)} utterances, {c.seconds:.1f} s "
                         f"of audio, conditions {','.join(conditions)}; output in {out}\n")
        results = run_conditions(c, out, conditions, args.cpus, args.model, args.lm,
                                 args.lexicon, args.phones, args.ps_options,
                                 corpora.Normaliser())
    except (corpora.CorpusError, OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"pocketsphinx.py: {error}\n")
        return 1
    return evaluate.report(results, out)


if __name__ == "__main__":
    sys.exit(main())
