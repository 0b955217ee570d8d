#!/usr/bin/env bash
# Builds the library and the command-line tools, writes the tone language
# demonstration (a recognition set, a warm-up file and a sentence) with
# zento-demo-set and recognises both files with zento: one line per file,
# the sentence last, then the words that were spoken in it.
#   scripts/tone-demo.sh [build folder, default build-demo]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zento-tool zento-demo-set >/dev/null
demo=$build/demo
"$build/tools/zento-demo-set" "$demo" 1
"$build/tools/zento" recognise --set "$demo/tone.set" "$demo/warmup.wav" "$demo/sentence1.wav"
echo "spoken in sentence1.wav: $(cut -d ' ' -f 2- "$demo/sentences.txt")"
