#!/usr/bin/env bash
# Word error rates of a set on the English development sets of every
# speaker group, beside PocketSphinx's on the same files:
#   dev          synthetic voice settings that training never hears
#   piper-dev    neural voices and speakers held out of training
#   fotaq-dev    real voice actors held out of training
#   drascula-dev the same for the other game
#   dev-COND     the synthetic development set in the recording conditions
#                reverb, noise, phone, codec and game (made here by
#                recipes/en/local/augment.py --conditions when missing)
# Corpora that do not exist are skipped. Each system runs on one core.
#   bench/generalisation.sh [SET, default sets/en/en.set]
# Environment: BUILD (default build), WORK (default recipes/en/work), OUT
# (default out/bench/generalisation-TIME), PEERS (1: PocketSphinx too, the
# default; 0: the set alone), CPUS (cores to spread the runs over, default
# all but the first), LABEL (the set's name in the tables, default zento),
# EXTRA (options of the scripts, for example "--per-speaker 20").
set -euo pipefail
cd "$(dirname "$0")/.."
set_file=${1:-sets/en/en.set}
[ -e "$set_file" ] || { echo "generalisation.sh: no set $set_file" >&2; exit 1; }
build=${BUILD:-build}
work=${WORK:-recipes/en/work}
out=${OUT:-out/bench/generalisation-$(date +%Y%m%d-%H%M%S)}
py=${PYTHON:-/usr/bin/python3}
mkdir -p "$out"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zento-tool >/dev/null

corpus=$work/corpus
for c in reverb noise phone codec game; do
  if [ -e "$corpus/dev/utt2dur" ] && [ ! -e "$corpus/dev-$c/utt2dur" ]; then
    "$py" recipes/en/local/augment.py "$corpus/dev-$c" "$corpus/dev" --fraction 1 --seed 7 \
      --conditions "$c" --suffix="-$c" --jobs "$(nproc)" 2>>"$out/augment.log"
  fi
done

read -r -a cpus <<<"$(seq -s ' ' 1 "$(($(nproc) - 1))")"
[ -n "${CPUS:-}" ] && read -r -a cpus <<<"${CPUS//,/ }"
[ ${#cpus[@]} -gt 0 ] || cpus=(0)
next=0
pids=()
folders=()
for name in dev piper-dev fotaq-dev drascula-dev dev-reverb dev-noise dev-phone dev-codec dev-game; do
  [ -e "$corpus/$name/utt2dur" ] || continue
  # shellcheck disable=SC2086
  "$py" bench/accuracy/run.py --corpus "$corpus/$name" --set "$set_file" \
    --zento "$build/tools/zento" --label "${LABEL:-zento}" --out "$out/zento-$name" \
    --cpus "${cpus[$((next % ${#cpus[@]}))]}" ${EXTRA:-} >"$out/zento-$name.log" 2>&1 &
  pids+=($!)
  next=$((next + 1))
  folders+=("$out/zento-$name")
  if [ "${PEERS:-1}" = 1 ]; then
    # shellcheck disable=SC2086
    "$py" bench/peers/pocketsphinx.py --corpus "$corpus/$name" --conditions own \
      --out "$out/pocketsphinx-$name" --cpus "${cpus[$((next % ${#cpus[@]}))]}" ${EXTRA:-} \
      >"$out/pocketsphinx-$name.log" 2>&1 &
    pids+=($!)
    next=$((next + 1))
    folders+=("$out/pocketsphinx-$name")
  fi
  # no more runs at once than cores
  while [ "$(jobs -rp | wc -l)" -ge "${#cpus[@]}" ]; do sleep 2; done
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
"$py" bench/accuracy/groups.py "${folders[@]}" | tee "$out/summary.md"
"$py" bench/accuracy/groups.py --speakers "${folders[@]}" >"$out/speakers.md"
echo "generalisation.sh: tables in $out/summary.md and $out/speakers.md" >&2
exit $status
