#!/usr/bin/env bash
# The English recipe's model chain end to end on a tiny corpus of the tone
# language: the first model, the check of found speech against it (three
# clips carry another clip's transcript and must be dropped), the augmented
# copies, the merged corpus and the final model.
#   tests/recipes/en/chain_test.sh ZENTO_DEMO_SET ZENTO_TRAIN
set -euo pipefail
demo_set=$1 train_tool=$2
here=$(cd "$(dirname "$0")" && pwd)
recipe=$here/../../../recipes/en
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "chain_test: $*" >&2; exit 1; }

# 60 sentences: 30 synthetic "train", 10 "wide", 20 "found" of two speakers
"$demo_set" "$work/tone" 60 >/dev/null 2>&1
mkdir -p "$work/corpus" "$work/lang"
corpus() { # name, first, last, speaker prefix
  local dir=$work/corpus/$1
  mkdir -p "$dir"
  : >"$dir/wav.scp"; : >"$dir/text"; : >"$dir/utt2spk"; : >"$dir/utt2dur"
  sed -n "$2,$3p" "$work/tone/sentences.txt" | while read -r wave words; do
    n=${wave%.wav}; n=${n#sentence}
    utt=$1-$n
    echo "$utt ../../tone/$wave" >>"$dir/wav.scp"
    echo "$utt $words" >>"$dir/text"
    echo "$utt $4$((n % 2))" >>"$dir/utt2spk"
    echo "$utt 2.0" >>"$dir/utt2dur"
  done
}
corpus train 1 30 tone
corpus wide 31 40 tone
corpus fotaq-train 41 60 real
# three found clips paired with the transcript of another one
python3 - "$work/corpus/fotaq-train/text" <<'PY'
import sys
path = sys.argv[1]
rows = [line.rstrip("\n").split(" ", 1) for line in open(path)]
for i, j in ((2, 13), (5, 16), (9, 18)):
    rows[i][1] = rows[j][1] if rows[j][1] != rows[i][1] else rows[j][1] + " " + rows[j][1]
open(path, "w").writelines(f"{u} {t}\n" for u, t in rows)
PY
# each word is spoken letter by letter: its letters are its phones
cut -d' ' -f2- "$work/tone/sentences.txt" | tr ' ' '\n' | sort -u | awk 'NF {print $1 "\t" $1}' \
  >"$work/lang/lexicon.txt"
printf '#\tSIL\tpause\n~\tNSN\tnoise\n' >"$work/phones.txt"
for c in a e i o u l r s; do printf '%s\tT%s\ttone\n' "$c" "$c" >>"$work/phones.txt"; done
printf 'Tone\taeiou\nLow\tae\nHigh\tiou\nChirp\tlr\nNoise\ts\nPause\t#~\n' >"$work/questions.txt"
touch "$work/corpus/.complete"

ZENTO_DRASCULA=0 TRAIN_TOOL=$train_tool PHONES=$work/phones.txt QUESTIONS=$work/questions.txt \
  THREADS=2 LEAVES=40 MAX_GAUSSIANS=2 GAUSSIAN_BUDGET=200 REAL_COPIES=1 \
  TRAIN_OPTIONS="--hard-mixtures --tree-occupancy 20 --mono-iterations 3 --tied-iterations 1 --split-iterations 1 --quiet" \
  "$recipe/train.sh" "$work" >"$work/train.out" 2>&1 || { cat "$work/train.out" >&2; fail "train.sh failed"; }

for f in model-base/labeler.img model/labeler.img model/labeler-fast.img model/plp.img \
  corpus/fotaq-checked/report.tsv corpus/final/utt2dur; do
  [ -s "$work/$f" ] || fail "$f is missing"
done
checked=$work/corpus/fotaq-checked/wav.scp
for wrong in fotaq-train-43 fotaq-train-46 fotaq-train-50; do
  grep -q "^$wrong " "$checked" && fail "the mispaired clip $wrong was kept"
done
kept=$(wc -l <"$checked")
[ "$kept" -ge 14 ] || fail "only $kept of the 17 well paired clips were kept"
# the final corpus: train, wide, their augmented half, the checked clips
# and one augmented copy of each
base=$(wc -l <"$work/corpus/base/wav.scp")
final=$(wc -l <"$work/corpus/final/wav.scp")
[ "$base" -ge 55 ] && [ "$base" -le 65 ] || fail "base corpus has $base utterances"
[ "$final" -eq $((base + 2 * kept)) ] || fail "final corpus has $final utterances, not $((base + 2 * kept))"
grep -q -- "-aug2 " "$work/corpus/final/wav.scp" || fail "no augmented copy of the found speech"
echo "chain_test: passed (kept $kept found clips, final corpus $final utterances)"
