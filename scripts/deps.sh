#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake clang clang-format libclang-rt-14-dev
  gcc-multilib g++-multilib
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libmd-dev libasound2-dev
  python3 python3-numpy
  sox libsox-fmt-mp3 opus-tools
  pkg-config
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q || true
  apt-get install -y -q "${missing[@]}"
fi
