#!/usr/bin/env bash
# Makes the neural peers' virtual environment (Whisper, wav2vec 2.0):
#   bench/peers/venv.sh [FOLDER, default out/venv-peers in the repository]
# with Debian's python3 (package python3-venv) and the pinned packages of
# bench/peers/requirements.txt. Does nothing when the folder already holds
# them. The models themselves are downloaded by name into the Hugging Face
# cache on first use (bench/peers/neural.py --fetch, or the first run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
venv=${1:-$repo/out/venv-peers}
requirements=$here/requirements.txt
stamp=$venv/.requirements
if [ -x "$venv/bin/python" ] && [ -e "$stamp" ] && cmp -s "$requirements" "$stamp"; then
  echo "venv.sh: $venv is up to date"
  exit 0
fi
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q -r "$requirements"
"$venv/bin/python" -c 'import torch, transformers; print("venv.sh: torch", torch.__version__, "transformers", transformers.__version__)'
cp "$requirements" "$stamp.tmp" && mv "$stamp.tmp" "$stamp"
