#!/bin/bash
# English recipe: text, lexicon and synthetic speech corpus.
#
#   recipes/en/corpus.sh [work folder]      (default: recipes/en/work)
#
# Stages (each is skipped when its output exists; outputs are written under
# a temporary name and renamed, so an interrupted run can simply be rerun):
#   1. text      work/text: prompts, lm.txt, vocab_counts.txt
#   2. lexicon   work/lang/lexicon.txt, usable prompts, OOV report
#   3. dev       work/corpus/dev   (development corpus, held-out voices)
#   4. train     work/corpus/train (training corpus, about HOURS hours)
#   5. drascula  the drascula game's English speech clips added to training,
#                three characters held out in work/corpus/drascula-dev
#                (when the game is installed; ZENTO_DRASCULA=0 leaves them out)
#   6. wide      work/corpus/wide (about WIDE_HOURS hours of other prompts at
#                wider speed and pitch ranges, flite's own duration and pitch
#                varied too)
#   7. merge     work/corpus/train-all: train and wide in one listing (the
#                synthetic voices)
#   8. piper     work/corpus/piper-dev and piper-train: neural voices from
#                the model hub (rhasspy/piper-voices), speakers held out of
#                training for development (ZENTO_PIPER=0 leaves them out)
#   9. fotaq     work/corpus/fotaq-train and fotaq-dev: the voice actors of
#                Flight of the Amazon Queen (when the game is installed;
#                ZENTO_FOTAQ=0 leaves them out), development characters held
#                out of training, the characters kept for independent
#                evaluation never read
# train.sh checks the found speech against a first model, augments and
# merges everything into the corpus of the final model.
# Environment: HOURS (default 25), WIDE_HOURS (default 12), PIPER_HOURS
# (default 20), JOBS (default 8), PYTHON (default /usr/bin/python3, Debian's
# interpreter with python3-numpy).
set -euo pipefail

# The work happens in main, read whole before it runs: editing this file
# while a corpus is being built does not disturb the run.
main() {
  here=$(cd "$(dirname "$0")" && pwd)
  work=${1:-$here/work}
  hours=${HOURS:-25}
  jobs=${JOBS:-8}
  py=${PYTHON:-/usr/bin/python3}
  mkdir -p "$work/text" "$work/lang" "$work/corpus" "$work/logs"

  stage() { # name, marker file, command...
    local name=$1 marker=$2
    shift 2
    if [ -e "$marker" ]; then
      echo "corpus: $name: done already ($marker)" >&2
      return
    fi
    echo "corpus: $name: started $(date +%T)" >&2
    local start=$SECONDS
    "$@"
    echo "corpus: $name: finished in $((SECONDS - start)) s" >&2
  }

  stage text "$work/text/vocab_counts.txt" \
    "$py" "$here/local/text.py" "$work/text" --jobs "$((jobs < 6 ? jobs : 6))"
  stage lexicon "$work/lang/oov.txt" \
    "$py" "$here/local/lexicon.py" "$work/text" "$work/lang"
  stage dev "$work/corpus/dev/utt2dur" \
    "$py" "$here/local/synth.py" dev "$work/text/dev_prompts.tsv" "$work/corpus/dev" --jobs "$jobs"
  # a rebuilt training listing no longer holds the clips
  [ -e "$work/corpus/train/utt2dur" ] || rm -f "$work/corpus/train/.drascula" \
    "$work/corpus/train/.drascula-all"
  stage train "$work/corpus/train/utt2dur" \
    "$py" "$here/local/synth.py" train "$work/text/train_prompts.tsv" "$work/corpus/train" \
    --hours "$hours" --jobs "$jobs"
  if [ "${ZENTO_DRASCULA:-1}" = 1 ] && [ -e /usr/share/scummvm/drascula/en/drascula.dat ]; then
    stage drascula "$work/corpus/train/.drascula-all" \
      "$py" "$here/local/drascula.py" "$work/corpus/train" "$work/lang/lexicon.txt"
  fi
  stage wide "$work/corpus/wide/utt2dur" \
    "$py" "$here/local/synth.py" wide "$work/text/train_prompts.tsv" "$work/corpus/wide" \
    --hours "${WIDE_HOURS:-12}" --jobs "$jobs" --skip-plan "$work/corpus/train/plan.tsv"
  stage merge "$work/corpus/train-all/utt2dur" \
    "$py" "$here/local/merge.py" "$work/corpus/train-all" "$work/corpus/train" "$work/corpus/wide"
  if [ "${ZENTO_PIPER:-1}" = 1 ]; then
    stage piper-dev "$work/corpus/piper-dev/utt2dur" \
      "$py" "$here/local/piper.py" dev "$work/text/dev_prompts.tsv" "$work/corpus/piper-dev" \
      --jobs "$jobs"
    stage piper-train "$work/corpus/piper-train/utt2dur" \
      "$py" "$here/local/piper.py" train "$work/text/train_prompts.tsv" "$work/corpus/piper-train" \
      --hours "${PIPER_HOURS:-20}" --jobs "$jobs"
  fi
  game=/usr/share/scummvm/flight-of-the-amazon-queen/queen.1c
  if [ "${ZENTO_FOTAQ:-1}" = 1 ] && [ -e "$game" ]; then
    stage fotaq "$work/corpus/fotaq-train/report.tsv" \
      "$py" "$here/local/fotaq.py" "$work/corpus" "$work/lang/lexicon.txt" --game "$game" \
      --jobs "$jobs"
  fi
  "$py" "$here/local/summary.py" "$work" >&2
  touch "$work/corpus/.complete"
}

main "$@"
exit
