#!/bin/sh
# Word graph figures of a set on a corpus folder: first-best, trigram
# rescored and oracle word error rates, graph density (word arcs per
# reference word) and the normalised cross entropy of the confidences as
# sclite reports it.
#
#   bench/graphs/evaluate.sh [SET [CORPUS [WORK [N]]]]
#
# SET defaults to sets/en/en.set, CORPUS to recipes/en/work/corpus/dev,
# WORK to recipes/en/work/graphs-dev, N (the final hypotheses the copy of
# the set keeps for word graphs) to 5. The set itself is not changed: a
# copy with N final hypotheses in decoder unit 0 is composed in WORK. The
# tools come from build/tools (ZENTO_BUILD=folder overrides). Every stage
# writes its output under a temporary name and renames it when done, and is
# skipped when its output exists, so an interrupted run resumes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
set_file=${1:-$repo/sets/en/en.set}
corpus=${2:-$repo/recipes/en/work/corpus/dev}
work=${3:-$repo/recipes/en/work/graphs-dev}
n=${4:-5}
build=${ZENTO_BUILD:-$repo/build}
zento=$build/tools/zento
zento_set=$build/tools/zento-set
python=/usr/bin/python3
mkdir -p "$work"
corpus=$(cd "$corpus" && pwd)

# 1. The copy of the set that keeps N final hypotheses.
copy=$work/set-n$n.set
if [ ! -s "$copy" ]; then
  rm -rf "$work/set.tmp"
  "$zento_set" extract "$set_file" "$work/set.tmp"
  # Decoder unit 0 is the first decoder record of the manifest.
  awk -v n="$n" '/^decoder/ { d++ } d == 1 && /^  finalHypotheses = / { $0 = "  finalHypotheses = " n } { print }' \
    "$work/set.tmp/manifest.txt" > "$work/set.tmp/manifest.n"
  mv "$work/set.tmp/manifest.n" "$work/set.tmp/manifest.txt"
  "$zento_set" compose "$work/set.tmp/manifest.txt" "$copy.tmp"
  mv "$copy.tmp" "$copy"
  rm -rf "$work/set.tmp"
fi

# 2. The list of waves, in the order of wav.scp.
if [ ! -s "$work/list.txt" ]; then
  awk -v dir="$corpus" '{ p = $2; if (substr(p, 1, 1) != "/") p = dir "/" p; print p }' \
    "$corpus/wav.scp" > "$work/list.tmp"
  mv "$work/list.tmp" "$work/list.txt"
fi

# 3. The recognition runs, side by side: the set itself (N = 1), the copy
# with word graphs written, with trigram rescoring, with confidences.
run() {  # NAME OUTPUT-EXTENSION OPTIONS...
  name=$1 extension=$2
  shift 2
  [ -s "$work/$name.$extension" ] && return 0
  (
    start=$(date +%s.%N)
    "$zento" recognise -q "$@" --list "$work/list.txt" > "$work/$name.tmp" 2> "$work/$name.err"
    end=$(date +%s.%N)
    echo "$name $start $end" > "$work/$name.time"
    mv "$work/$name.tmp" "$work/$name.$extension"
  ) &
}
mkdir -p "$work/wgr"
run first-n1 txt --set "$set_file"
run first json --set "$copy" --format json --word-graphs "$work/wgr"
run rescored txt --set "$copy" --rescore
run confidence ctm --set "$copy" --confidence --format ctm
wait
for name in first-n1 first rescored confidence; do
  if [ -s "$work/$name.err" ]; then
    echo "$name: $(head -1 "$work/$name.err")" >&2
  fi
done

# 4. The figures.
"$python" "$here/figures.py" --corpus "$corpus" --work "$work" --set "$copy" --zento "$zento"
