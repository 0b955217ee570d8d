#!/usr/bin/env bash
# zento beside PocketSphinx, Whisper (tiny, base, small) and wav2vec 2.0 on
# one or more corpus folders, then the tables and the plot over all of them:
#   bench/peers/side_by_side.sh CORPUS...
# Each corpus goes through bench/peers/compare.py --peers all into
# OUT/NAME (NAME: the corpus folder's name), then bench/peers/report.py
# writes OUT/tables.md and OUT/wer-rtf.svg. Runs done before in OUT are
# reused, so the script can be run again after an interruption.
# Environment: SET (default sets/en/en.set), ZENTO (default build/tools/zento),
# CPUS (cores, default the last 4), THREADS (default 1,4), STREAM (utterances
# streamed through zento for its word latency, default 20), OUT (default
# out/bench/side-by-side), EXTRA (further options of compare.py, for example
# "--per-speaker 10"), PYTHON (the peers' virtual environment's python).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: bench/peers/side_by_side.sh CORPUS..." >&2; exit 2; }
set_file=${SET:-sets/en/en.set}
zento=${ZENTO:-build/tools/zento}
cpus=${CPUS:-$(($(nproc) - 4))-$(($(nproc) - 1))}
out=${OUT:-out/bench/side-by-side}
python_option=()
if [ -n "${PYTHON:-}" ]; then
  python_option=(--python "$PYTHON")
else
  bench/peers/venv.sh >&2  # the peers' virtual environment, made once
fi
mkdir -p "$out"
runs=()
for corpus in "$@"; do
  name=$(basename "${corpus%/}")
  start=$(date +%s)
  # shellcheck disable=SC2086
  bench/peers/compare.py --corpus "$corpus" --set "$set_file" --zento "$zento" \
    --peers all --threads "${THREADS:-1,4}" --cpus "$cpus" --stream "${STREAM:-20}" \
    --out "$out/$name" "${python_option[@]}" ${EXTRA:-} > "$out-$name.log.tmp" 2>&1 \
    || { tail -5 "$out-$name.log.tmp" >&2; exit 1; }
  mv "$out-$name.log.tmp" "$out/$name/compare.log"
  echo "side_by_side: $name done in $(($(date +%s) - start)) s" >&2
  runs+=("$out/$name")
done
bench/peers/report.py "${runs[@]}" --out "$out"
