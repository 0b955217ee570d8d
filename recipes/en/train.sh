#!/bin/bash
# English recipe: the acoustic model.
#
#   recipes/en/train.sh [work folder]      (default: recipes/en/work)
#
# Builds zento-train (build folder $BUILD, default build-recipe), waits
# until corpus.sh has finished (it writes work/corpus/.complete last), then:
#   1. base     work/corpus/aug: half of the synthetic and neural voices
#               (train, wide, piper-train) in other recording conditions
#               (local/augment.py); work/model-base: a first model on them
#               and their copies (work/corpus/base)
#   2. check    the game's clips (fotaq-train) force-aligned with it, one
#               score each (fotaq-train/scores.tsv); those whose transcript
#               does not fit are dropped (local/alignfilter.py:
#               work/corpus/fotaq-checked, with its report.tsv)
#   3. real     the checked real speech REAL_COPIES (6) more times in other
#               recording conditions (aug-fotaq-checked-K)
#   4. model    work/model on all of it (work/corpus/final)
# and measures the frame accuracy per voice on each development corpus
# (work/model/DEV-accuracy.txt). Every stage is resumable: run the script
# again after an interruption. nohup-friendly:
#
#   nohup recipes/en/train.sh > recipes/en/work/logs/train.out 2>&1 &
#
# Environment: THREADS (default the processor count), LEAVES (1500),
# MAX_GAUSSIANS (32), GAUSSIAN_BUDGET (24000) of both models,
# TRAIN_OPTIONS (more options for zento-train run; default --hard-mixtures,
# which trains the mixtures for the fast labeler's best-component scores),
# MODEL (default work/model), CORPUS (a corpus folder: one model on it
# alone, none of the stages above), REAL_COPIES (6), TRAIN_TOOL (a built
# zento-train to use instead of building one), PHONES and QUESTIONS (the
# alphabet and the tree questions, default phones.txt and questions.txt
# beside this script).
set -euo pipefail

main() {
  here=$(cd "$(dirname "$0")" && pwd)
  root=$(cd "$here/../.." && pwd)
  work=${1:-$here/work}
  build=${BUILD:-$root/build-recipe}
  model=${MODEL:-$work/model}
  threads=${THREADS:-$(nproc)}

  train=${TRAIN_TOOL:-}
  if [ -z "$train" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j 6 --target zento-train >/dev/null
    train="$build/tools/zento-train"
  fi
  phones=${PHONES:-$here/phones.txt}
  questions=${QUESTIONS:-$here/questions.txt}

  [ -n "${CORPUS:-}" ] && waitfor=$CORPUS/utt2dur || waitfor=$work/corpus/.complete
  until [ -e "$waitfor" ] && [ -e "$work/lang/lexicon.txt" ]; do
    echo "train: waiting for the training corpus ($(date +%T))" >&2
    sleep 60
  done
  if [ "${ZENTO_DRASCULA:-1}" = 1 ] && [ -e /usr/share/scummvm/drascula/en/drascula.dat ]; then
    until [ -e "$work/corpus/train/.drascula-all" ]; do
      echo "train: waiting for the drascula clips in the training corpus ($(date +%T))" >&2
      sleep 30
    done
  fi

  py=${PYTHON:-/usr/bin/python3}
  corpus=$work/corpus
  log() { echo "train: $* ($(date +%T))" >&2; }
  timed() { # name, command...
    local name=$1 start=$SECONDS
    shift
    log "$name: started"
    "$@"
    log "$name: finished in $((SECONDS - start)) s"
  }
  # shellcheck disable=SC2086
  fit() { # model folder, corpus folder, more options...
    local out=$1 data=$2
    shift 2
    "$train" run --corpus "$data" --lexicon "$work/lang/lexicon.txt" \
      --phones "$phones" --questions "$questions" --out "$out" \
      --threads "$threads" ${TRAIN_OPTIONS---hard-mixtures} "$@"
  }

  if [ -n "${CORPUS:-}" ]; then
    # One model on the given corpus, as it is.
    timed model fit "$model" "$CORPUS" --leaves "${LEAVES:-1500}" \
      --max-gaussians "${MAX_GAUSSIANS:-32}" --gaussian-budget "${GAUSSIAN_BUDGET:-24000}"
  else
    # 1. A first model on the synthetic and neural voices, half of them
    #    again in other recording conditions (local/augment.py): the model
    #    that checks the found speech, and the reference for what it adds.
    base=(train wide)
    [ -e "$corpus/piper-train/utt2dur" ] && base+=(piper-train)
    timed augment "$py" "$here/local/augment.py" "$corpus/aug" "${base[@]/#/$corpus/}" \
      --fraction 0.5 --seed 1 --jobs "$threads"
    if [ ! -e "$corpus/base/utt2dur" ]; then
      "$py" "$here/local/merge.py" "$corpus/base" "${base[@]/#/$corpus/}" "$corpus/aug"
    fi
    timed base-model fit "$work/model-base" "$corpus/base" --leaves "${LEAVES:-1500}" \
      --max-gaussians "${MAX_GAUSSIANS:-32}" --gaussian-budget "${GAUSSIAN_BUDGET:-24000}"
    # 2. The game's clips whose transcript the first model aligns well.
    found=()
    if [ -e "$corpus/fotaq-train/utt2dur" ]; then
      if [ ! -e "$corpus/fotaq-checked/utt2dur" ]; then
        timed check "$train" eval --model "$work/model-base" --corpus "$corpus/fotaq-train" \
          --lexicon "$work/lang/lexicon.txt" --threads "$threads" \
          --per-utterance "$corpus/fotaq-train/scores.tsv" >/dev/null
        "$py" "$here/local/alignfilter.py" "$corpus/fotaq-train/scores.tsv" \
          "$corpus/fotaq-train" "$corpus/fotaq-checked"
      fi
      found+=(fotaq-checked)
    fi
    # 3. The real speech as it is and REAL_COPIES more times in other
    #    recording conditions, so that its few hours weigh more.
    extra=()
    for f in "${found[@]}"; do
      for ((k = 2; k <= ${REAL_COPIES:-6} + 1; k++)); do
        timed "augment $f $k" "$py" "$here/local/augment.py" "$corpus/aug-$f-$k" "$corpus/$f" \
          --fraction 1 --seed "$k" --suffix="-aug$k" --jobs "$threads"
        extra+=("aug-$f-$k")
      done
    done
    if [ ! -e "$corpus/final/utt2dur" ]; then
      "$py" "$here/local/merge.py" "$corpus/final" "$corpus/base" "${found[@]/#/$corpus/}" \
        "${extra[@]/#/$corpus/}"
    fi
    # 4. The final model.
    timed model fit "$model" "$corpus/final" --leaves "${LEAVES:-1500}" \
      --max-gaussians "${MAX_GAUSSIANS:-32}" --gaussian-budget "${GAUSSIAN_BUDGET:-24000}"
  fi

  if [ -e "$corpus/dev/wav.scp" ]; then
    for dev in dev piper-dev fotaq-dev drascula-dev; do
      [ -e "$corpus/$dev/utt2dur" ] || continue
      "$train" eval --model "$model" --corpus "$corpus/$dev" --threads "$threads" \
        --lexicon "$work/lang/lexicon.txt" --per-speaker >"$model/$dev-accuracy.txt.tmp"
      mv "$model/$dev-accuracy.txt.tmp" "$model/$dev-accuracy.txt"
      echo "frame accuracy on $dev:"
      cat "$model/$dev-accuracy.txt"
    done
  fi
}

main "$@"
exit
