#!/bin/bash
# Run-time vocabulary figures on the English recipe's material:
#
#   bench/vocabulary/english.sh [work folder]     (default: recipes/en/work)
#
# 1. choose_words.py: 20 test words of the set's vocabulary, the vocabulary
#    without them, 1,000 lexicon words outside it (work/vocab);
# 2. zento-build: the set with every word (vocab/set-full) and the same
#    build without the test words (vocab/set-reduced), both with the
#    recipe's model, language model, transcription image and decoder
#    settings, without the phone unit;
# 3. local/synth.py dev: sentences.txt (two sentences of our own per test
#    word, in no training text) spoken at development settings
#    (vocab/corpus-own);
# 4. run.py: the test words compiled, absent, and added at run time with
#    the lexicon's, the set's (rules and exceptions) and the rules' alone
#    pronunciations (work/g2p/en-final-rules.img, recipes/en/g2p), on the
#    development utterances and our sentences that hold them (vocab/run);
# 5. vocabulary_bench: the time to prepare 100 and 1,000 words.
#
# Each stage is skipped when its output exists. Environment: BUILD (build
# folder with the tools and, for stage 5, the benchmarks; default build).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(cd "${1:-$root/recipes/en/work}" && pwd)
build=$(cd "${BUILD:-$root/build}" && pwd)
out=$work/vocab
mkdir -p "$out"
cd "$work"

if [ ! -e "$out/words.txt" ]; then
  /usr/bin/python3 "$here/choose_words.py" "$work" "$out"
fi

for kind in full reduced; do
  vocab=lm/vocab.txt
  if [ "$kind" = reduced ]; then vocab=$out/vocab-reduced.txt; fi
  if [ ! -e "$out/set-$kind/en.set" ]; then
    mkdir -p "$out/set-$kind/lm"
    "$build/tools/zento-build" --out "$out/set-$kind" --text text/lm.txt \
      --lexicon lang/lexicon.txt --phones ../phones.txt --from-model model-all-hard \
      --arpa lm/lm.arpa --vocab "$vocab" --vocab-size 60000 --prune 1000000 --subtrees 4 \
      --transcription-image g2p/en.img --fast-outputs 200 --fast-evaluations 3000 \
      --lm-weight 16 --insertion-penalty -2 --beam -70 --bandwidth -50 --no-phones --threads 4
  fi
done

if [ ! -e "$out/corpus-own/wav.scp" ]; then
  awk '{print "own\t" $0}' "$here/sentences.txt" > "$out/prompts.tsv"
  /usr/bin/python3 "$root/recipes/en/local/synth.py" dev "$out/prompts.tsv" "$out/corpus-own"
fi

if [ ! -e "$out/run/result.json" ]; then
  /usr/bin/python3 "$here/run.py" --words "$out/words.txt" --lexicon lang/lexicon.txt \
    --full "$out/set-full/en.set" --reduced "$out/set-reduced/en.set" \
    --corpus corpus/dev --corpus "$out/corpus-own" --zento "$build/tools/zento" \
    --warmup "$root/sets/en/sample.wav" --out "$out/run" \
    --rules-image g2p/en-final-rules.img --g2p "$build/tools/zento-g2p"
fi

if [ -x "$build/bench/vocabulary_bench" ]; then
  cd "$root"
  ZENTO_BENCH_SET="$out/set-reduced/en.set" ZENTO_BENCH_WORDS="$out/bench-words.txt" \
    "$build/bench/vocabulary_bench"
fi
