#!/usr/bin/env bash
# The English set's figures: zento and PocketSphinx on the development
# corpus in one run on the same core (bench/peers/compare.py), then zento's
# scaling against decoder workers, the beam and many processes at once
# (bench/scaling/run.py).
#   bench/english.sh [SET, default sets/en/en.set, else recipes/en/work/set/en.set]
# Environment: BUILD (build folder, default build), CORPUS (default
# recipes/en/work/corpus/dev), CPUS (cores of the comparison, default the
# last), BEAMS (bandwidths to sweep, default none), OUT (default
# out/bench/english-TIME), EXTRA (options of both scripts, for example
# "--per-speaker 5"), JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
set_file=${1:-}
if [ -z "$set_file" ]; then
  set_file=sets/en/en.set
  [ -e "$set_file" ] || set_file=recipes/en/work/set/en.set
fi
[ -e "$set_file" ] || { echo "english.sh: no set $set_file" >&2; exit 1; }
build=${BUILD:-build}
corpus=${CORPUS:-recipes/en/work/corpus/dev}
out=${OUT:-out/bench/english-$(date +%Y%m%d-%H%M%S)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target zento-tool >/dev/null
# shellcheck disable=SC2086
bench/peers/compare.py --corpus "$corpus" --set "$set_file" --zento "$build/tools/zento" \
  --cpus "${CPUS:-$(($(nproc) - 1))}" --out "$out/compare" ${EXTRA:-}
# shellcheck disable=SC2086
bench/scaling/run.py --corpus "$corpus" --set "$set_file" --zento "$build/tools/zento" \
  --beams "${BEAMS:-}" --out "$out/scaling" ${EXTRA:-}
