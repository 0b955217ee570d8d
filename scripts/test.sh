#!/usr/bin/env bash
# Builds and runs every test: the normal build, the address and undefined
# behaviour sanitizer build, the thread sanitizer build of the threading
# tests, the 32-bit compile of the library that checks record layouts, and
# the fuzz targets over their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
build build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== address and undefined behaviour sanitizers"
build build-asan -DZENTO_SANITIZE=address,undefined -DZENTO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E exported_symbols

echo "== thread sanitizer (threading tests)"
build build-tsan -DZENTO_SANITIZE=thread -DZENTO_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  build-tsan/tests/zento_tests --gtest_filter="*Threads*"

echo "== 32-bit layout build"
cmake -S . -B build-32 -DZENTO_COMPILE_ONLY=ON \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 >/dev/null
cmake --build build-32 -j "$jobs"
echo "== fuzz targets: each replays its seed corpus, then fuzzes briefly"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZENTO_FUZZ=ON -DZENTO_BUILD_BENCH=OFF >/dev/null
targets=()
for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")_fuzz"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work=$(mktemp -d)
  build-fuzz/tests/fuzz/"${name}_fuzz" -max_total_time=10 -malloc_limit_mb=256 \
    -print_final_stats=0 "$work" "$corpus" 2>&1 | tail -n 1
  rm -rf "$work"
done
echo "all tests passed"
