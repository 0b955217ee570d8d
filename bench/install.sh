#!/usr/bin/env bash
# Installs the Debian packages of the whole-system benchmarks: NIST sclite
# (sctk), PocketSphinx with its US English models, gnuplot, Python 3 with
# venv and numpy (the neural peers' virtual environment, made by
# bench/peers/venv.sh, and the harness' tests) and taskset (util-linux).
# Asks for root through sudo when run as another user.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
packages=(sctk pocketsphinx pocketsphinx-en-us gnuplot-nox python3 python3-venv python3-numpy util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q || true
  apt-get install -y -q "${missing[@]}"
fi
