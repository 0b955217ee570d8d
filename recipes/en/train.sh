#!/bin/bash
# English recipe: the acoustic model, trained on the synthetic corpus.
#
#   recipes/en/train.sh [work folder]      (default: recipes/en/work)
#
# Builds zento-train (build folder $BUILD, default build-recipe), waits
# until the training corpus is complete (corpus.sh writes
# work/corpus/train/utt2dur last, and .drascula after the game's clips),
# trains into work/model and measures the frame accuracy per voice on
# work/corpus/dev (work/model/dev-accuracy.txt). Every training stage is
# resumable: run the script again after an interruption. nohup-friendly:
#
#   nohup recipes/en/train.sh > recipes/en/work/logs/train.out 2>&1 &
#
# Environment: THREADS (default the processor count), LEAVES (2000),
# MAX_GAUSSIANS (32), GAUSSIAN_BUDGET (30000), TRAIN_OPTIONS (more
# options for zento-train run; default --hard-mixtures, which trains the
# mixtures for the fast labeler's best-component scores), MODEL (default work/model), CORPUS
# (default work/corpus/train-all, the merged corpus of corpus.sh).
set -euo pipefail

main() {
  here=$(cd "$(dirname "$0")" && pwd)
  root=$(cd "$here/../.." && pwd)
  work=${1:-$here/work}
  build=${BUILD:-$root/build-recipe}
  model=${MODEL:-$work/model}
  threads=${THREADS:-$(nproc)}

  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j 6 --target zento-train >/dev/null
  train="$build/tools/zento-train"

  corpus=${CORPUS:-$work/corpus/train-all}
  until [ -e "$corpus/utt2dur" ] && [ -e "$work/lang/lexicon.txt" ]; do
    echo "train: waiting for the training corpus ($(date +%T))" >&2
    sleep 60
  done
  if [ "${ZENTO_DRASCULA:-1}" = 1 ] && [ -e /usr/share/scummvm/drascula/en/drascula.dat ]; then
    until [ -e "$work/corpus/train/.drascula" ]; do
      echo "train: waiting for the drascula clips in the training corpus ($(date +%T))" >&2
      sleep 30
    done
  fi

  # shellcheck disable=SC2086
  "$train" run --corpus "$corpus" --lexicon "$work/lang/lexicon.txt" \
    --phones "$here/phones.txt" --questions "$here/questions.txt" --out "$model" \
    --threads "$threads" --leaves "${LEAVES:-2000}" --max-gaussians "${MAX_GAUSSIANS:-32}" \
    --gaussian-budget "${GAUSSIAN_BUDGET:-30000}" ${TRAIN_OPTIONS---hard-mixtures}

  if [ -e "$work/corpus/dev/wav.scp" ]; then
    "$train" eval --model "$model" --corpus "$work/corpus/dev" --threads "$threads" \
      --per-speaker > "$model/dev-accuracy.txt.tmp"
    mv "$model/dev-accuracy.txt.tmp" "$model/dev-accuracy.txt"
    cat "$model/dev-accuracy.txt"
  fi
}

main "$@"
exit
