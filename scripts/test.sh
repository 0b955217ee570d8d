#!/usr/bin/env bash
# Builds and runs every test: the normal build, the address and undefined
# behaviour sanitizer build, the thread sanitizer build of the threading
# tests, and the 32-bit compile of the library that checks record layouts.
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
echo "all tests passed"
