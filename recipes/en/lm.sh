#!/bin/bash
# English recipe: the word trigram language model.
#
#   recipes/en/lm.sh [work folder]      (default: recipes/en/work)
#
# From the language-model text work/text/lm.txt and its word counts
# work/text/vocab_counts.txt (corpus.sh makes both) and the lexicon
# work/lang/lexicon.txt:
#   1. vocab   work/lang/vocab.txt: the VOCAB_SIZE most frequent words that
#              have a pronunciation (at least 50000), one a line with its
#              count; a copy in work/lm/vocab.txt goes with the model
#   2. full    work/lm/full-METHOD.arpa: trigram model of lm.txt over that
#              vocabulary, other words as <unk>; METHOD katz (Katz back-off,
#              the default: pruned to the budget it predicts the development
#              sentences better) or kn (interpolated modified Kneser-Ney,
#              better unpruned)
#   3. lm      work/lm/lm.arpa: that model pruned (relative entropy) to the largest
#              model whose bigram and trigram images together fit in
#              MAX_BYTES for a network of the vocabulary in SUBTREES subtrees
#   4. phones  work/lm/phones.arpa: phone bigram of the first PHONE_LINES
#              sentences of lm.txt written in phones (first pronunciation of
#              each word), for the phone-loop decoder unit
#   5. report  perplexity and out-of-vocabulary rate of the development
#              sentences work/text/dev_prompts.txt (when they exist)
#   6. images  when NETWORK names a network image: work/lm/lm.bigram and
#              lm.trigram compiled for it and checked through the engine's
#              readers (the network comes from zento-net compile)
# Every stage is skipped when its output exists; outputs are written under
# a temporary name and renamed, so an interrupted run can simply be rerun.
# nohup-friendly:
#
#   nohup recipes/en/lm.sh > recipes/en/work/logs/lm.out 2>&1 &
#
# Environment: VOCAB_SIZE (64000), METHOD (katz), MAX_BYTES (15000000), SUBTREES (16),
# PHONE_LINES (200000), NETWORK (none), BUILD (build folder, default
# build-recipe).
set -euo pipefail

main() {
  here=$(cd "$(dirname "$0")" && pwd)
  root=$(cd "$here/../.." && pwd)
  work=${1:-$here/work}
  build=${BUILD:-$root/build-recipe}
  vocab_size=${VOCAB_SIZE:-64000}
  max_bytes=${MAX_BYTES:-15000000}
  subtrees=${SUBTREES:-16}
  method=${METHOD:-katz}
  phone_lines=${PHONE_LINES:-200000}
  if [ "$vocab_size" -lt 50000 ]; then
    echo "lm: VOCAB_SIZE must be at least 50000" >&2
    exit 2
  fi
  for f in "$work/text/lm.txt" "$work/text/vocab_counts.txt" "$work/lang/lexicon.txt"; do
    if [ ! -e "$f" ]; then
      echo "lm: $f is missing (make the text and lexicon first: recipes/en/corpus.sh)" >&2
      exit 1
    fi
  done
  mkdir -p "$work/lm" "$work/logs"

  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENTO_BUILD_TESTS=OFF -DZENTO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j 6 --target zento-lm >/dev/null
  lm=$build/tools/zento-lm

  stage() { # name, output, command...
    local name=$1 output=$2
    shift 2
    if [ -e "$output" ]; then
      echo "lm: $name: done already ($output)" >&2
      return
    fi
    echo "lm: $name: started $(date +%T)" >&2
    local start=$SECONDS
    "$@"
    echo "lm: $name: finished in $((SECONDS - start)) s" >&2
  }

  stage vocab "$work/lang/vocab.txt" choose_vocabulary
  cp "$work/lang/vocab.txt" "$work/lm/vocab.txt.tmp" && mv "$work/lm/vocab.txt.tmp" "$work/lm/vocab.txt"
  full=$work/lm/full-$method.arpa
  stage full "$full" \
    "$lm" estimate --text "$work/text/lm.txt" --vocab "$work/lang/vocab.txt" --order 3 \
    --method "$method" -o "$full"
  stage lm "$work/lm/lm.arpa" \
    "$lm" prune --arpa "$full" --max-bytes "$max_bytes" --subtrees "$subtrees" \
    -o "$work/lm/lm.arpa"
  stage phones "$work/lm/phones.arpa" phone_bigram

  echo "lm: model $work/lm/lm.arpa" >&2
  "$lm" info --arpa "$work/lm/lm.arpa" --subtrees "$subtrees" >&2
  if [ -e "$work/text/dev_prompts.txt" ]; then
    echo "lm: development sentences, pruned model:" >&2
    "$lm" ppl --arpa "$work/lm/lm.arpa" --text "$work/text/dev_prompts.txt" >&2
    echo "lm: development sentences, whole model:" >&2
    "$lm" ppl --arpa "$full" --text "$work/text/dev_prompts.txt" >&2
  fi
  if [ -n "${NETWORK:-}" ]; then
    stage images "$work/lm/lm.trigram" \
      "$lm" compile --arpa "$work/lm/lm.arpa" --network "$NETWORK" \
      --bigram "$work/lm/lm.bigram" --trigram "$work/lm/lm.trigram"
  fi
}

# The most frequent words with a pronunciation, "word count" lines.
choose_vocabulary() {
  awk -F'\t' -v size="$vocab_size" '
    FILENAME == ARGV[1] { known[$1] = 1; next }
    { split($0, f, " ") }
    f[1] !~ /^</ && (f[1] in known) && n < size { print f[1], f[2]; n++ }
  ' "$work/lang/lexicon.txt" "$work/text/vocab_counts.txt" | sort -k2,2nr -k1,1 \
    > "$work/lang/vocab.txt.tmp"
  local words
  words=$(wc -l < "$work/lang/vocab.txt.tmp")
  if [ "$words" -lt 50000 ]; then
    echo "lm: only $words words with a pronunciation" >&2
    exit 1
  fi
  echo "lm: vocabulary of $words words" >&2
  mv "$work/lang/vocab.txt.tmp" "$work/lang/vocab.txt"
}

# The phone text (one-character phones separated by blanks), then its
# bigram.
phone_bigram() {
  head -n "$phone_lines" "$work/text/lm.txt" | awk -F'\t' '
    FILENAME == ARGV[1] { if (!($1 in pron)) pron[$1] = $2; next }
    {
      line = ""; ok = 1
      n = split($0, w, " ")
      for (i = 1; i <= n; i++) {
        if (!(w[i] in pron)) { ok = 0; break }
        p = pron[w[i]]
        for (j = 1; j <= length(p); j++) line = line (line == "" ? "" : " ") substr(p, j, 1)
      }
      if (ok && line != "") print line
    }
  ' "$work/lang/lexicon.txt" - > "$work/text/phones.txt.tmp"
  mv "$work/text/phones.txt.tmp" "$work/text/phones.txt"
  "$lm" estimate --text "$work/text/phones.txt" --order 2 -o "$work/lm/phones.arpa"
}

main "$@"
exit
