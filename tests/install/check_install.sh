#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree
# as a host's developer meets it: the library with its SONAME link, the
# header, the tool, the manual page, the pkg-config file and the CMake
# package. The example host (examples/recognise.c) is built both through
# pkg-config and through find_package(zento) and recognises a sentence of
# the tone language demonstration, and so does the installed tool with the
# set it finds beside itself.
#   check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1
source=$2
cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
pc=$(find "$prefix" -name zento.pc -path "*/pkgconfig/*" | head -n 1)
[ -n "$pc" ] || fail "no zento.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for file in "$libdir/libzento.so" "$prefix/include/zento.h" "$prefix/bin/zento" \
  "$libdir/cmake/zento/zentoConfig.cmake" "$prefix/share/man/man1/zento.1"; do
  [ -e "$file" ] || fail "$file is not installed"
done
soname=$(objdump -p "$libdir/libzento.so" | awk '$1 == "SONAME" { print $2 }')
[ -n "$soname" ] && [ -e "$libdir/$soname" ] || fail "no SONAME link ($soname)"
[ -L "$libdir/libzento.so" ] || fail "libzento.so is not a link"

"$build/tools/zento-demo-set" "$work/demo" 1 >/dev/null
expected="$work/demo/sentence1.wav: $(cut -d ' ' -f 2- "$work/demo/sentences.txt")"
check_host() {
  local host=$1
  local got
  got=$("$host" "$work/demo/tone.set" "$work/demo/warmup.wav" "$work/demo/sentence1.wav" | tail -n 1)
  [ "$got" = "$expected" ] || fail "$host recognised '$got', not '$expected'"
}

# Through pkg-config.
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zento)
"$cc" -std=c11 -Wall -Wextra -Werror "$source/examples/recognise.c" $flags \
  -Wl,-rpath,"$libdir" -o "$work/recognise-pc"
check_host "$work/recognise-pc"

# Through find_package.
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >"$work/example.log"
cmake --build "$work/example" >>"$work/example.log"
check_host "$work/example/recognise"

# The installed tool finds the set installed beside it (the demonstration
# set stands in when no English set is installed).
if [ ! -e "$prefix/share/zento/en.set" ]; then
  mkdir -p "$prefix/share/zento"
  cp "$work/demo/tone.set" "$prefix/share/zento/en.set"
  got=$(env -u ZENTO_SET "$prefix/bin/zento" recognise --warm-up "$work/demo/warmup.wav" \
    "$work/demo/sentence1.wav" | cut -f 4)
  [ "$got" = "$(cut -d ' ' -f 2- "$work/demo/sentences.txt")" ] ||
    fail "the installed zento recognised '$got'"
else
  env -u ZENTO_SET "$prefix/bin/zento" info >/dev/null || fail "zento info on the installed set"
fi
echo "the installed tree builds and runs the example host both ways"
