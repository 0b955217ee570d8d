#!/usr/bin/env python3
"""Recognises a list of waves with a pretrained model of the transformers
package: Whisper (greedy decoding, English, transcription) or a CTC model
such as wav2vec 2.0 (greedy decoding: the most likely token of each frame).

Runs in the peers' virtual environment (bench/peers/venv.sh), started by
bench/peers/neural.py, which measures the process; it needs torch,
transformers and numpy, nothing of the harness.

    neural_worker.py --model NAME --kind whisper|ctc --threads N --list FILE

The list holds one utterance a line: its id, a tab, the path of a 16-bit
PCM mono wave at 16 kHz. The model is loaded by name with the pipeline of
the transformers package (from_pretrained: downloaded into the Hugging Face
cache on first use, read from it afterwards). Writes one JSON object a line
on standard output: first {"type": "loaded", ...} with the import and load
times, the versions and the model's files, then {"type": "result", "utt",
"text", "wall", "cpu"} per utterance, in order.

Files longer than --chunk seconds (default 30) go through the pipeline's
chunked mode, as the transformers documentation describes for long audio:
30 s chunks for Whisper, 30 s chunks with 5 s strides on both sides for CTC.
"""

import time

STARTED_WALL = time.monotonic()
STARTED_CPU = time.process_time()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import platform  # noqa: E402
import sys  # noqa: E402
import wave  # noqa: E402

RATE = 16000


def read_wave(path):
    """The samples of a 16-bit mono 16 kHz wave as float32 in [-1, 1)."""
    import numpy

    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1 or w.getframerate() != RATE:
            raise ValueError(f"{path}: the neural peers are fed 16-bit mono 16 kHz waves")
        data = w.readframes(w.getnframes())
    return numpy.frombuffer(data, dtype="<i2").astype(numpy.float32) / 32768.0


def call_options(kind, seconds, chunk):
    """The pipeline's call options for a file of the given length: greedy
    English transcription for Whisper; chunks of `chunk` seconds for a
    longer file (with strides of a sixth of a chunk on both sides for CTC,
    the pipeline's default)."""
    options = {}
    if kind == "whisper":
        options["generate_kwargs"] = {"language": "english", "task": "transcribe",
                                      "num_beams": 1, "do_sample": False}
    if seconds > chunk:
        options["chunk_length_s"] = chunk
        options["batch_size"] = 1
        if kind == "ctc":
            options["stride_length_s"] = chunk / 6
    return options


def model_files(name):
    """The folder of the model's files in the Hugging Face cache, and the
    files the pipeline fetched with their sizes in bytes."""
    from huggingface_hub import try_to_load_from_cache

    config = try_to_load_from_cache(name, "config.json")
    if not isinstance(config, str):
        return None, {}
    folder = os.path.dirname(config)
    files = {f: os.path.getsize(os.path.join(folder, f)) for f in sorted(os.listdir(folder))
             if os.path.isfile(os.path.join(folder, f))}
    return folder, files


def versions():
    import huggingface_hub
    import numpy
    import torch
    import transformers

    return {"python": platform.python_version(), "torch": torch.__version__,
            "transformers": transformers.__version__,
            "huggingface_hub": huggingface_hub.__version__, "numpy": numpy.__version__}


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", required=True, help="model name, e.g. openai/whisper-tiny")
    parser.add_argument("--kind", required=True, choices=["whisper", "ctc"])
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--list", required=True, help="utterance TAB wave, one a line")
    parser.add_argument("--chunk", type=float, default=30.0,
                        help="files longer than this many seconds are decoded in chunks")
    args = parser.parse_args(argv)

    import torch

    torch.set_num_threads(args.threads)
    torch.set_num_interop_threads(1)
    from transformers import pipeline

    imported_wall, imported_cpu = time.monotonic(), time.process_time()
    recogniser = pipeline("automatic-speech-recognition", model=args.model, device="cpu",
                          dtype=torch.float32)
    loaded_wall, loaded_cpu = time.monotonic(), time.process_time()
    folder, files = model_files(args.model)
    emit({"type": "loaded", "model": args.model, "kind": args.kind, "threads": args.threads,
          "torch_threads": torch.get_num_threads(),
          "import_wall": round(imported_wall - STARTED_WALL, 3),
          "import_cpu": round(imported_cpu - STARTED_CPU, 3),
          "load_wall": round(loaded_wall - imported_wall, 3),
          "load_cpu": round(loaded_cpu - imported_cpu, 3),
          "revision": os.path.basename(folder) if folder else None,
          "files": files, "versions": versions()})

    with open(args.list, encoding="utf-8") as lines:
        entries = [line.rstrip("\n").split("\t", 1) for line in lines if line.strip()]
    with torch.inference_mode():
        for utt, path in entries:
            audio = read_wave(path)
            call = call_options(args.kind, len(audio) / RATE, args.chunk)
            wall, cpu = time.monotonic(), time.process_time()
            text = recogniser({"raw": audio, "sampling_rate": RATE}, **call)["text"]
            emit({"type": "result", "utt": utt, "text": text.strip(),
                  "wall": round(time.monotonic() - wall, 4),
                  "cpu": round(time.process_time() - cpu, 4),
                  "seconds": round(len(audio) / RATE, 4), "chunked": "chunk_length_s" in call})
    return 0


if __name__ == "__main__":
    sys.exit(main())
