#!/usr/bin/env bash
# Builds the library and the command-line tool and recognises the English
# sample recording with the English set that ships with the project
# (sets/en: en.set, sample.wav, synthesised by flite's rms voice). It
# prints one line per utterance (file, start and end in seconds, words),
# then the words that were spoken.
#   scripts/demo.sh [build folder, default build-demo]
# The tone language demonstration of earlier versions: scripts/tone-demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zento-tool >/dev/null
# Without --set the tool takes the English set beside it
# (build/share/zento/en.set, a link to sets/en/en.set).
"$build/tools/zento" recognise sets/en/sample.wav
echo "spoken in sample.wav: $(cat sets/en/sample.txt)"
