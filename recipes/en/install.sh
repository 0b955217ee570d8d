#!/bin/sh
# Installs the Debian packages the English recipe needs (run as root).
# The festival voice festvox-kdlpc* is deliberately not installed: it is
# kept apart for independent evaluation, as are flite's awb voice, the
# fortune files people, wisdom, humorists, education and food, and every
# packaged speech recording other than the drascula game's clips and Flight
# of the Amazon Queen's (whose characters WITCH, TAM, ORACLE, LOU, HENRY and
# FAYE are kept apart too).
set -eu
apt-get install -y --no-install-recommends \
  flite festival festvox-kallpc16k festvox-us-slt-hts espeak-ng \
  sox libsox-fmt-all opus-tools \
  fortunes fortunes-min sword-text-web diatheke wordnet-base \
  dict-devil dict-gcide pocketsphinx-en-us \
  python3 python3-numpy
# Optional: the English speech clips of the games drascula and Flight of the
# Amazon Queen (real voice actors: extra training and development audio).
apt-get install -y --no-install-recommends drascula drascula-music || true
apt-get install -y --no-install-recommends flight-of-the-amazon-queen || true
