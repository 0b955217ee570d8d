#!/usr/bin/env bash
# The harness on the tone language demonstration: builds the tools, writes
# a corpus of N sentences with its set (bench/accuracy/tone_corpus.sh) and
# scores zento on it.
#   bench/demo.sh [build folder, default build] [N, default 40]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-40}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target zento-tool zento-demo-set >/dev/null
tone=$build/bench/tone
mkdir -p "$build/bench"
bench/accuracy/tone_corpus.sh "$build/tools/zento-demo-set" "$tone" "$count"
bench/accuracy/run.py --corpus "$tone" --set "$tone/tone.set" --zento "$build/tools/zento" \
  --warmup "$tone/warmup.wav" --out "$build/bench/tone-accuracy"
