#!/bin/bash
# English recipe: the recognition set work/set/en.set.
#
#   recipes/en/build.sh [work folder]      (default: recipes/en/work)
#
# Builds the set tools (build folder $BUILD, default build-recipe), compiles
# the phonetic transcription image work/g2p/en.img (the letter-to-sound
# rules g2p/en.rules with the lexicon's words that the rules do not spell
# exactly as exceptions), and runs zento-build on the trained model
# work/model, the language-model text work/text/lm.txt and the lexicon
# work/lang/lexicon.txt, into work/set (the word network carries the
# transcription image, for words added at run time):
# the vocabulary (work/set/lang/vocab.txt), the word trigram model
# (work/set/lm/words.arpa), the networks (work/set/net), the phone bigram,
# the language model images, the set work/set/en.set with its manifest
# en.set.manifest, and zento-set verify. A language model left by another
# stage in work/lm (lm.arpa, and vocab.txt as its word list) is used
# instead of estimating one. Every stage is skipped when its output exists:
# run the script again after an interruption; remove an output (and those
# after it) to redo a stage. nohup-friendly:
#
#   nohup recipes/en/build.sh > recipes/en/work/logs/build.out 2>&1 &
#
# Environment: SET (the output folder, default work/set), VOCAB_SIZE (60000
# words), PRUNE (1000000 n-grams in the word model; 0 keeps every n-gram),
# SUBTREES (16, so that search threads scale), HYPOTHESES (5 final
# hypotheses, so that word graphs, confidences and adaptation work for
# every host), MODEL (default work/model),
# BUILD_OPTIONS (more zento-build options, for example "--lm-weight 14
# --beam -60"). The decoder and fast-labeler settings given here were
# chosen on 104 development utterances (8 per voice): the fast labeler
# passes 200 leaves per frame with at least 3000 mixture evaluations.
set -euo pipefail

main() {
  here=$(cd "$(dirname "$0")" && pwd)
  root=$(cd "$here/../.." && pwd)
  work=${1:-$here/work}
  build=${BUILD:-$root/build-recipe}
  model=${MODEL:-$work/model}

  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j 6 --target zento-build zento-net zento-lm zento-set zento-g2p >/dev/null

  for f in labeler.img labeler-fast.img plp.img sd.img parameterizer.txt; do
    if [ ! -e "$model/$f" ]; then
      echo "build: $model/$f is missing (train the model first: recipes/en/train.sh)" >&2
      exit 1
    fi
  done
  language=()
  if [ -e "$work/lm/lm.arpa" ]; then
    language+=(--arpa "$work/lm/lm.arpa")
    if [ -e "$work/lm/vocab.txt" ]; then language+=(--vocab "$work/lm/vocab.txt"); fi
  fi

  g2p=$work/g2p/en.img
  if [ ! -e "$g2p" ] || [ "$g2p" -ot "$here/g2p/en.rules" ] ||
    [ "$g2p" -ot "$work/lang/lexicon.txt" ]; then
    mkdir -p "$work/g2p"
    "$build/tools/zento-g2p" compile "$here/g2p/en.rules" --dictionary "$work/lang/lexicon.txt" \
      --exceptions-only -o "$g2p"
  fi

  # shellcheck disable=SC2086
  "$build/tools/zento-build" --out "${SET:-$work/set}" --from-model "$model" \
    --text "$work/text/lm.txt" --lexicon "$work/lang/lexicon.txt" --phones "$here/phones.txt" \
    --vocab-size "${VOCAB_SIZE:-60000}" --prune "${PRUNE:-1000000}" \
    --subtrees "${SUBTREES:-16}" --final-hypotheses "${HYPOTHESES:-5}" --fast-outputs 200 --fast-evaluations 3000 \
    --lm-weight 16 --insertion-penalty -2 --beam -70 --bandwidth -50 \
    --transcription-image "$g2p" "${language[@]}" ${BUILD_OPTIONS:-}
}

main "$@"
exit
