#!/bin/sh
# Builds the guestbook example the way a door author would: against the door
# kit installed into a fresh prefix, with pkg-config (its Makefile) and with
# find_package (its CMakeLists), each with g++ and with clang++; and once in
# a project that takes this source tree in with add_subdirectory. Also checks
# that every installed header compiles on its own with both compilers and
# includes nothing but other installed headers.
#
#   scripts/check_installed_kit.sh <build dir> <work dir>
#
# Leaves the prefix in <work dir>/prefix and the four doors in <work dir>:
# guestbook-make-g++, guestbook-make-clang++, guestbook-cmake-g++,
# guestbook-cmake-clang++ and guestbook-subdirectory. Exits non-zero, saying
# what failed, otherwise.
set -eu

build=$1
work=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$work/prefix

fail() {
  echo "check_installed_kit: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"

pc=$(find "$prefix" -name quenderby-doorkit.pc | head -n 1)
[ -n "$pc" ] || fail "no quenderby-doorkit.pc installed"
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH

for header in "$prefix"/include/quenderby/*.h; do
  name=$(basename "$header")
  private=$(grep '^#include "' "$header" | grep -v '^#include "quenderby/' || true)
  [ -z "$private" ] || fail "$name includes a header that is not installed: $private"
  for cxx in g++ clang++; do
    echo "#include <quenderby/$name>" |
      $cxx -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
      fail "quenderby/$name does not compile on its own with $cxx"
  done
done

# The example is copied out of the source tree, so nothing but the installed
# kit can be found.
for cxx in g++ clang++; do
  src=$work/src-make-$cxx
  cp -R "$source_dir/examples/guestbook" "$src"
  make -s -C "$src" CXX=$cxx >"$work/make-$cxx.log" 2>&1 ||
    fail "make with $cxx failed: $(cat "$work/make-$cxx.log")"
  mv "$src/guestbook" "$work/guestbook-make-$cxx"

  src=$work/src-cmake-$cxx
  cp -R "$source_dir/examples/guestbook" "$src"
  {
    CXX=$cxx cmake -S "$src" -B "$src/build" -DCMAKE_PREFIX_PATH="$prefix" &&
      cmake --build "$src/build"
  } >"$work/cmake-$cxx.log" 2>&1 || fail "cmake with $cxx failed: $(cat "$work/cmake-$cxx.log")"
  cp "$src/build/guestbook" "$work/guestbook-cmake-$cxx"
done

# A door built in the same CMake build as the kit (add_subdirectory of this
# source tree), linking the same target name.
parent=$work/src-subdirectory
mkdir -p "$parent"
cp "$source_dir/examples/guestbook/guestbook.cpp" "$parent/"
cat >"$parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(guestbook LANGUAGES CXX)
add_subdirectory("$source_dir" quenderby EXCLUDE_FROM_ALL)
add_executable(guestbook guestbook.cpp)
target_link_libraries(guestbook PRIVATE QuenderbyDoorKit::doorkit)
CMAKE
{
  cmake -S "$parent" -B "$parent/build" && cmake --build "$parent/build" -j 4 --target guestbook
} >"$work/subdirectory.log" 2>&1 || fail "add_subdirectory build failed: $(cat "$work/subdirectory.log")"
cp "$parent/build/guestbook" "$work/guestbook-subdirectory"
