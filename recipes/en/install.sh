#!/bin/sh
# Installs the Debian packages the English recipe needs (run as root).
# The festival voice festvox-kdlpc* is deliberately not installed: it is
# kept apart for independent evaluation, as are flite's awb voice, the
# fortune files people, wisdom, humorists, education and food, and every
# packaged speech recording other than the drascula game's clips.
set -eu
apt-get install -y --no-install-recommends \
  flite festival festvox-kallpc16k festvox-us-slt-hts espeak-ng \
  sox libsox-fmt-all opus-tools \
  fortunes fortunes-min sword-text-web diatheke wordnet-base \
  dict-devil dict-gcide pocketsphinx-en-us \
  python3 python3-numpy
# Optional: the drascula game's English speech clips (extra training audio).
apt-get install -y --no-install-recommends drascula drascula-music || true
