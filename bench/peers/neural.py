#!/usr/bin/env python3
"""The same corpus through the neural recognisers a user would pick
instead: Whisper (tiny, base, small) and wav2vec 2.0 base 960h, on the CPU,
measured and scored like zento.

    bench/peers/neural.py --corpus DIR [--out DIR] [--cpus LIST]
        [--peers whisper-tiny,whisper-base,whisper-small,wav2vec2-base]
        [--threads 1,4] [--python PATH] [--fetch] [--limit N] [--per-speaker N]

Each peer runs as one process of bench/peers/neural_worker.py in the peers'
virtual environment (bench/peers/venv.sh; --python names its interpreter),
over every wave of the corpus, once per thread count (torch's intra-op
threads), pinned with taskset to that many of the --cpus cores. CPU time
and peak resident memory of the process come from wait4, wall time from
the clock around it; the worker reports its import and model load times
and the model's files. --fetch only downloads the models (by name, into the
Hugging Face cache) and exits. A run whose run.json exists in the output
folder for the same utterances is taken from it, not run again.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "accuracy"))
sys.path.insert(0, HERE)

import corpus as corpora  # noqa: E402
import evaluate  # noqa: E402
import measure  # noqa: E402

WORKER = os.path.join(HERE, "neural_worker.py")
DEFAULT_PYTHON = os.path.join(corpora.REPO, "out", "venv-peers", "bin", "python")


@dataclasses.dataclass(frozen=True)
class Peer:
    name: str  # the harness' name of the system
    model: str  # the model's name on the hub
    kind: str  # "whisper" or "ctc"


PEERS = {p.name: p for p in [
    Peer("whisper-tiny", "openai/whisper-tiny", "whisper"),
    Peer("whisper-base", "openai/whisper-base", "whisper"),
    Peer("whisper-small", "openai/whisper-small", "whisper"),
    Peer("wav2vec2-base", "facebook/wav2vec2-base-960h", "ctc"),
]}


def parse_cpus(text: str) -> list[int]:
    """The cores of a taskset list such as "3", "2-5" or "0,4-6", in order."""
    cores: list[int] = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        first, dash, last = part.partition("-")
        if not first.isdigit() or (dash and not last.isdigit()):
            raise ValueError(f"core list {text!r}: {part!r} is not N or N-M")
        low, high = int(first), int(last) if dash else int(first)
        if high < low:
            raise ValueError(f"core list {text!r}: {part!r} runs backwards")
        cores.extend(c for c in range(low, high + 1) if c not in cores)
    if not cores:
        raise ValueError(f"core list {text!r} is empty")
    return cores


def cores_for(cpus: str, threads: int) -> str:
    """The first `threads` cores of the list, as a taskset list."""
    cores = parse_cpus(cpus)
    if threads > len(cores):
        raise ValueError(f"{threads} threads need {threads} cores; --cpus {cpus} has {len(cores)}")
    return ",".join(str(c) for c in cores[:threads])


def parse_worker(lines: list[str]) -> tuple[dict, dict[str, str], dict[str, dict]]:
    """The worker's output: its "loaded" record, the text per utterance and
    the per-utterance timing records. Lines that are not JSON objects of
    the worker (a library writing to standard output) are skipped."""
    loaded: dict = {}
    texts: dict[str, str] = {}
    timing: dict[str, dict] = {}
    for line in lines:
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            record = json.loads(line)
        except json.JSONDecodeError:
            continue
        if record.get("type") == "loaded":
            loaded = record
        elif record.get("type") == "result" and "utt" in record:
            texts[record["utt"]] = record.get("text", "")
            timing[record["utt"]] = {k: record[k] for k in ("wall", "cpu", "seconds", "chunked")
                                     if k in record}
    return loaded, texts, timing


def model_facts(loaded: dict) -> dict:
    """Size on disk and load time from the worker's "loaded" record."""
    files = loaded.get("files") or {}
    return {"model": loaded.get("model"), "model_revision": loaded.get("revision"),
            "model_bytes": sum(files.values()), "model_files": files,
            "import_seconds": loaded.get("import_wall"),
            "load_seconds": loaded.get("load_wall"), "load_cpu_seconds": loaded.get("load_cpu"),
            "versions": loaded.get("versions")}


def worker_command(python: str, peer: Peer, threads: int, list_file: str) -> list[str]:
    """The worker's command line, through env(1) so that the thread pools
    of OpenMP and the BLAS libraries are held to the thread count (env
    executes the worker, so wait4 still measures the worker itself)."""
    pools = [f"{name}={threads}" for name in
             ("OMP_NUM_THREADS", "MKL_NUM_THREADS", "OPENBLAS_NUM_THREADS")]
    return (["env"] + pools + ["TOKENIZERS_PARALLELISM=false", python, WORKER,
                               "--model", peer.model, "--kind", peer.kind,
                               "--threads", str(threads), "--list", list_file])


def check_python(python: str) -> None:
    if not os.access(python, os.X_OK):
        raise FileNotFoundError(f"{python}: no Python of the peers' virtual environment "
                                f"(run bench/peers/venv.sh, or pass --python)")


def recognise(c: corpora.Corpus, out: str, peer: Peer, threads: int, cpus: str | None,
              python: str, label: str) -> tuple[dict[str, str], measure.Usage, dict]:
    """One worker process over the whole corpus: hypotheses, usage and the
    worker's facts (model size, load time, versions, decoding times)."""
    check_python(python)
    os.makedirs(out, exist_ok=True)
    list_file = os.path.join(out, "waves.lst")
    with open(list_file, "w", encoding="utf-8") as lst:
        for u in c.utterances:
            lst.write(f"{u.utt}\t{u.wave}\n")
    seconds = {u.utt: u.seconds for u in c.utterances}
    progress = measure.Progress(label, len(c.utterances), c.seconds)
    lines: list[str] = []

    def on_line(line: str) -> None:
        lines.append(line)
        if '"type": "result"' in line:
            try:
                utt = json.loads(line).get("utt")
            except json.JSONDecodeError:
                return
            if utt in seconds:
                progress.step(seconds[utt])

    command = measure.pinned(worker_command(python, peer, threads, list_file), cpus)
    usage = measure.run(command, os.path.join(out, "worker.stderr"), on_line,
                        os.path.join(out, "worker.jsonl"))
    progress.finish()
    if usage.returncode != 0:
        with open(os.path.join(out, "worker.stderr"), encoding="utf-8", errors="replace") as e:
            tail = e.read().strip().splitlines()[-5:]
        raise RuntimeError(f"{label}: the worker exited with {usage.returncode}: " + " | ".join(tail))
    loaded, texts, timing = parse_worker(lines)
    missing = [u.utt for u in c.utterances if u.utt not in texts]
    if missing:
        raise RuntimeError(f"{label}: no result for {len(missing)} utterances ({missing[:3]} ...)")
    facts = model_facts(loaded)
    decode_cpu = sum(t.get("cpu", 0.0) for t in timing.values())
    decode_wall = sum(t.get("wall", 0.0) for t in timing.values())
    facts.update(decode_cpu_seconds=round(decode_cpu, 3), decode_wall_seconds=round(decode_wall, 3),
                 decode_rtf_cpu=round(decode_cpu / c.seconds, 4),
                 decode_rtf_wall=round(decode_wall / c.seconds, 4),
                 chunked_files=sum(1 for t in timing.values() if t.get("chunked")))
    return texts, usage, facts


def silence_corpus(folder: str, seconds: float = 0.25) -> corpora.Corpus:
    """A corpus of one wave of silence at 16 kHz, for start-up runs."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "silence.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * int(16000 * seconds))
    return corpora.Corpus(folder, [corpora.Utterance("silence", path, "", None, seconds)], False)


def startup(peer: Peer, out: str, cpus: str | None, python: str, repeats: int = 3) -> dict:
    """Start-up: the worker over a quarter of a second of silence (importing
    torch and transformers, loading the model, one decoding), the quickest
    of `repeats` runs, on one thread."""
    silence = silence_corpus(out)
    runs = []
    for k in range(repeats):
        _, usage, facts = recognise(silence, os.path.join(out, f"run{k}"), peer, 1, cpus, python,
                                    f"{peer.name} start-up")
        runs.append((usage, facts))
    best, facts = min(runs, key=lambda r: r[0].wall_seconds)
    return {"startup_wall_seconds": round(best.wall_seconds, 3),
            "startup_cpu_seconds": round(best.cpu_seconds, 3),
            "startup_peak_rss_mb": round(best.peak_rss_mb, 1), "startup_runs": repeats,
            "startup_load_seconds": facts.get("load_seconds"),
            "startup_import_seconds": facts.get("import_seconds")}


def fetch(peers: list[Peer], python: str) -> None:
    """Downloads the models by name (the pipeline's from_pretrained) by
    running each worker over a quarter of a second of silence."""
    import tempfile

    with tempfile.TemporaryDirectory(prefix="zento-peers-fetch-") as folder:
        silence = silence_corpus(folder)
        for peer in peers:
            recognise(silence, os.path.join(folder, peer.name), peer, 1, None, python,
                      f"{peer.name} fetch")
            sys.stderr.write(f"{peer.name}: {peer.model} is in the Hugging Face cache\n")


def load_done(path: str, c: corpora.Corpus) -> dict | None:
    """A finished run's record, when it is for the same utterances."""
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, json.JSONDecodeError):
        return None
    if record.get("utterance_ids") != [u.utt for u in c.utterances]:
        return None
    return record


def save_done(path: str, record: dict) -> None:
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1)
        f.write("\n")
    os.replace(path + ".tmp", path)


def run_peer(c: corpora.Corpus, out: str, peer: Peer, threads: int, cpus: str,
             python: str, normaliser: corpora.Normaliser, with_startup: bool) -> dict:
    """One peer at one thread count, scored; taken from run.json when that
    run is already done."""
    folder = os.path.join(out, f"{peer.name}-t{threads}")
    done = os.path.join(folder, "run.json")
    record = load_done(done, c)
    if record:
        sys.stderr.write(f"{peer.name}, {threads} threads: done before, {done}\n")
        return record
    pinned = cores_for(cpus, threads)
    label = f"{peer.name} ({threads} thr)"
    hyps, usage, facts = recognise(c, folder, peer, threads, pinned, python, label)
    extra = {"system": peer.name, "threads": threads, "cpus": pinned, "streams": False,
             "utterance_ids": [u.utt for u in c.utterances]}
    extra.update(facts)
    if with_startup:
        extra.update(startup(peer, os.path.join(folder, "startup"), cores_for(cpus, 1), python))
    record = evaluate.evaluate(c, hyps, usage, folder, label, normaliser, extra)
    save_done(done, record)
    return record


def run_peers(c: corpora.Corpus, out: str, names: list[str], thread_counts: list[int],
              cpus: str, python: str, normaliser: corpora.Normaliser) -> list[dict]:
    results = []
    for name in names:
        if name not in PEERS:
            raise ValueError(f"unknown peer {name!r} ({', '.join(PEERS)})")
        for k, threads in enumerate(thread_counts):
            results.append(run_peer(c, out, PEERS[name], threads, cpus, python, normaliser,
                                    with_startup=(k == 0)))
    return results


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--python", default=DEFAULT_PYTHON,
                        help="Python of the peers' virtual environment (bench/peers/venv.sh)")
    parser.add_argument("--threads", default="1",
                        help="thread counts, e.g. 1,4 (each run pinned to that many cores)")


def thread_counts(text: str) -> list[int]:
    counts = [int(t) for t in text.split(",") if t.strip()]
    if not counts or any(t < 1 for t in counts):
        raise ValueError(f"--threads {text!r}: thread counts of 1 or more")
    return counts


def main(argv: list[str] | None = None) -> int:
    import run  # the accuracy harness' shared options

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    run.add_common(parser)
    add_arguments(parser)
    parser.add_argument("--peers", default=",".join(PEERS), help="peers to run")
    parser.add_argument("--fetch", action="store_true", help="only download the models")
    args = parser.parse_args(argv)
    names = [n for n in args.peers.split(",") if n]
    try:
        unknown = [n for n in names if n not in PEERS]
        if unknown:
            raise ValueError(f"unknown peers {unknown} ({', '.join(PEERS)})")
        if args.fetch:
            fetch([PEERS[n] for n in names], args.python)
            return 0
        counts = thread_counts(args.threads)
        cpus = args.cpus or ",".join(str(c) for c in range(os.cpu_count() - max(counts),
                                                           os.cpu_count()))
        c = corpora.read_corpus(args.corpus, args.limit, args.per_speaker)
        out = run.check_out(args.out or run.default_out("neural"), c.folder)
        sys.stderr.write(f"neural: {len(c.utterances)} utterances, {c.seconds:.1f} s of audio, "
                         f"peers {','.join(names)}, threads {args.threads}, cores {cpus}; "
                         f"output in {out}\n")
        results = run_peers(c, out, names, counts, cpus, args.python, corpora.Normaliser())
    except (corpora.CorpusError, OSError, RuntimeError, ValueError) as error:
        sys.stderr.write(f"neural.py: {error}\n")
        return 1
    return evaluate.report(results, out)


if __name__ == "__main__":
    sys.exit(main())
