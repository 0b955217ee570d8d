#!/usr/bin/env bash
# Writes the tone language demonstration as a corpus folder for the harness:
# the set, a warm-up wave and N sentences (zento-demo-set), with wav.scp,
# text and utt2spk (one voice, "tone").
#   bench/accuracy/tone_corpus.sh ZENTO_DEMO_SET FOLDER [N, default 20]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 ZENTO_DEMO_SET FOLDER [SENTENCES]" >&2
  exit 2
fi
demo_set=$1 folder=$2 count=${3:-20}
"$demo_set" "$folder" "$count" >&2
cd "$folder"
: >wav.scp.tmp; : >text.tmp; : >utt2spk.tmp
while read -r wave words; do
  utt=tone-${wave%.wav}
  echo "$utt $wave" >>wav.scp.tmp
  echo "$utt $words" >>text.tmp
  echo "$utt tone" >>utt2spk.tmp
done <sentences.txt
mv wav.scp.tmp wav.scp; mv text.tmp text; mv utt2spk.tmp utt2spk
echo "$folder: tone.set, warmup.wav and a corpus of $count sentences" >&2
