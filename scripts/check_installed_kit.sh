#!/bin/sh
# Builds the examples (guestbook, guess, oneliners, messagewall, teleconference) the way a door author would: against the door
# kit installed into a fresh prefix, with pkg-config (its Makefile) and with
# find_package (its CMakeLists), each with g++ and with clang++, each with
# its own test on the installed door test harness (quenderby-doortest,
# QuenderbyDoorKit::doortest); and once in
# a project that takes this source tree in with add_subdirectory. Also checks
# that every installed header compiles on its own with both compilers and
# includes nothing but other installed headers.
#
#   scripts/check_installed_kit.sh <build dir> <work dir>
#
# Then the kit as a well-behaved library: no public header says `using
# namespace`; every external name the archive defines is in namespace
# quenderby (or a weak instance of the C++ library's templates); no path of
# the build machine is in the archive; the .pc gives only the kit's include
# folder as Cflags; the kit's version agrees in its header, its library, the
# .pc and the CMake package, and find_package refuses a later version; and
# tests/kit/shadow_door (global names that are the kit's own, _XOPEN_SOURCE
# 700, -Werror) builds with make and with CMake, with g++ and clang++.
#
# Leaves the prefix in <work dir>/prefix and the doors in <work dir>: for
# each example <example>-make-g++, -make-clang++, -cmake-g++, -cmake-clang++
# and -subdirectory, the tests <example>-make-g++-test and so on (not for
# -subdirectory), and shadow-make-g++,
# shadow-make-clang++, shadow-cmake-g++, shadow-cmake-clang++. Exits
# non-zero, saying what failed, otherwise.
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

# DoorPrintf's arguments are checked against its format by both compilers.
for cxx in g++ clang++; do
  if printf '#include <quenderby/door_kit.h>\nvoid F() { quenderby::DoorPrintf("%%d", "not a number"); }\n' |
    $cxx -std=c++17 -Wformat -Werror=format -fsyntax-only -I"$prefix/include" -x c++ - 2>/dev/null; then
    fail "$cxx lets a DoorPrintf argument that does not match its format through"
  fi
done

# The examples are copied out of the source tree, so nothing but the
# installed kit can be found.
examples="guestbook guess oneliners messagewall teleconference"
for example in $examples; do
  for cxx in g++ clang++; do
    src=$work/src-$example-make-$cxx
    cp -R "$source_dir/examples/$example" "$src"
    make -s -C "$src" CXX=$cxx >"$work/$example-make-$cxx.log" 2>&1 ||
      fail "make of $example with $cxx failed: $(cat "$work/$example-make-$cxx.log")"
    mv "$src/$example" "$work/$example-make-$cxx"
    mv "$src/${example}_test" "$work/$example-make-$cxx-test"

    src=$work/src-$example-cmake-$cxx
    cp -R "$source_dir/examples/$example" "$src"
    {
      CXX=$cxx cmake -S "$src" -B "$src/build" -DCMAKE_PREFIX_PATH="$prefix" &&
        cmake --build "$src/build"
    } >"$work/$example-cmake-$cxx.log" 2>&1 ||
      fail "cmake of $example with $cxx failed: $(cat "$work/$example-cmake-$cxx.log")"
    cp "$src/build/$example" "$work/$example-cmake-$cxx"
    cp "$src/build/${example}_test" "$work/$example-cmake-$cxx-test"
  done
done

# The doors built in the same CMake build as the kit (add_subdirectory of
# this source tree), linking the same target name.
parent=$work/src-subdirectory
mkdir -p "$parent"
{
  echo "cmake_minimum_required(VERSION 3.20)"
  echo "project(examples LANGUAGES CXX)"
  # A target name of the project's own, which the kit's tree leaves to it.
  echo "add_custom_target(docs)"
  echo "add_subdirectory(\"$source_dir\" quenderby EXCLUDE_FROM_ALL)"
  for example in $examples; do
    cp "$source_dir/examples/$example/$example.cpp" "$parent/"
    echo "add_executable($example $example.cpp)"
    echo "target_link_libraries($example PRIVATE QuenderbyDoorKit::doorkit)"
  done
} >"$parent/CMakeLists.txt"
{
  cmake -S "$parent" -B "$parent/build" && cmake --build "$parent/build" -j 4 --target $examples
} >"$work/subdirectory.log" 2>&1 || fail "add_subdirectory build failed: $(cat "$work/subdirectory.log")"
for example in $examples; do
  cp "$parent/build/$example" "$work/$example-subdirectory"
done

# --- the kit as a library ---
include=$prefix/include/quenderby
archive=$(find "$prefix" -name libquenderby-doorkit.a | head -n 1)
[ -n "$archive" ] || fail "no libquenderby-doorkit.a installed"

[ -f "$prefix/share/doc/quenderby-doorkit/html/index.html" ] ||
  fail "the kit's reference is not installed (share/doc/quenderby-doorkit/html: make docs needs doxygen)"

using=$(grep -n 'using namespace' "$include"/*.h || true)
[ -z "$using" ] || fail "a public header says using namespace: $using"
# Nothing of the kit's tests or internals is declared in a public header
# (the include check above keeps the private headers out).
internal=$(grep -n 'ForTesting\|Internal' "$include"/*.h || true)
[ -z "$internal" ] || fail "a public header declares an internal name: $internal"

# Every strong external definition is the kit's own, in its namespace (its
# vtables and type information included); weak ones may also be instances
# of the C++ library's templates and inline functions, which the linker
# merges with the door's.
nm -C --defined-only --extern-only "$archive" >"$work/nm.txt" 2>&1 || fail "nm failed: $(cat "$work/nm.txt")"
outside=$(awk '
  /:$/ || NF < 3 { next }
  {
    type = $2
    name = $0
    sub(/^[^ ]* [^ ]* /, "", name)
    sub(/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to) /, "", name)
    if (name ~ /^quenderby::/) next
    if (type ~ /^[WVu]$/ && name ~ /^(std::|__gnu_cxx::|DW\.ref\.|void std::|bool std::|int std::|unsigned long std::|char\* std::)/) next
    if (type ~ /^[WVu]$/ && name ~ /^std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > std::/) next
    print type " " name
  }' "$work/nm.txt")
[ -z "$outside" ] || fail "the archive defines names outside namespace quenderby: $outside"
grep -q ' T quenderby::DoorMain(' "$work/nm.txt" || fail "nm shows no quenderby::DoorMain: $(head -n 20 "$work/nm.txt")"
# The door test harness's archive the same way.
harness_archive=$(find "$prefix" -name libquenderby-doortest.a | head -n 1)
[ -n "$harness_archive" ] || fail "no libquenderby-doortest.a installed"
nm -C --defined-only --extern-only "$harness_archive" | awk '
  /:$/ || NF < 3 { next }
  {
    type = $2; name = $0
    sub(/^[^ ]* [^ ]* /, "", name)
    sub(/^(typeinfo name for|typeinfo for|vtable for|guard variable for) /, "", name)
    if (name ~ /^quenderby::/) next
    if (type ~ /^[WVu]$/ && name ~ /^(std::|__gnu_cxx::|DW\.ref\.|void std::|bool std::|int std::|unsigned long std::|char\* std::)/) next
    print type " " name
  }' >"$work/nm-doortest.txt"
[ ! -s "$work/nm-doortest.txt" ] ||
  fail "the harness archive defines names outside namespace quenderby: $(cat "$work/nm-doortest.txt")"
pkg-config --exists quenderby-doortest || fail "no quenderby-doortest.pc installed"

# The archive's debug information and __FILE__ texts name the sources
# relative to the tree, never where this build lay.
for dir in "$source_dir" "$(cd "$build" && pwd)"; do
  if strings -a "$archive" | grep -qF "$dir"; then
    fail "the archive holds the build machine's path $dir: $(strings -a "$archive" | grep -F "$dir" | head -n 3)"
  fi
done

cflags=$(pkg-config --cflags quenderby-doorkit)
[ "$(echo $cflags)" = "-I$prefix/include" ] || fail "pkg-config --cflags gives more than the kit's include folder: $cflags"
case " $(pkg-config --libs --static quenderby-doorkit) " in
  *" -lncursesw "*) ;;
  *) fail "pkg-config --libs --static does not link ncursesw: $(pkg-config --libs --static quenderby-doorkit)" ;;
esac

version=$(pkg-config --modversion quenderby-doorkit)
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}

for cxx in g++ clang++; do
  src=$work/src-shadow-make-$cxx
  cp -R "$source_dir/tests/kit/shadow_door" "$src"
  make -s -C "$src" CXX=$cxx >"$work/shadow-make-$cxx.log" 2>&1 ||
    fail "the shadow door with make and $cxx failed: $(cat "$work/shadow-make-$cxx.log")"
  mv "$src/shadow_door" "$work/shadow-make-$cxx"

  src=$work/src-shadow-cmake-$cxx
  cp -R "$source_dir/tests/kit/shadow_door" "$src"
  {
    CXX=$cxx cmake -S "$src" -B "$src/build" -DCMAKE_PREFIX_PATH="$prefix" -DKIT_VERSION="$major.$minor" &&
      cmake --build "$src/build" --verbose
  } >"$work/shadow-cmake-$cxx.log" 2>&1 ||
    fail "the shadow door with CMake and $cxx failed: $(cat "$work/shadow-cmake-$cxx.log")"
  if grep -q -- '-D_XOPEN_SOURCE=600' "$work/shadow-cmake-$cxx.log"; then
    fail "the CMake package puts ncursesw's -D_XOPEN_SOURCE=600 on the door's compile line"
  fi
  cp "$src/build/shadow_door" "$work/shadow-cmake-$cxx"
done

for door in shadow-make-g++ shadow-cmake-clang++; do
  seen=$("$work/$door" versions) || fail "$door versions failed"
  [ "$seen" = "$version $version $version" ] ||
    fail "$door: header, library and package versions differ from the .pc's $version: $seen"
done

# find_package with a later version than the installed one fails.
for wanted in "$((major + 1)).0" "$major.$((minor + 1))"; do
  probe=$work/src-version-$wanted
  mkdir -p "$probe"
  cat >"$probe/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(version_probe LANGUAGES CXX)
find_package(QuenderbyDoorKit $wanted REQUIRED)
CMAKE
  if cmake -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/version-$wanted.log" 2>&1; then
    fail "find_package(QuenderbyDoorKit $wanted) accepted the installed $version"
  fi
  grep -q "$version" "$work/version-$wanted.log" ||
    fail "find_package(QuenderbyDoorKit $wanted) failed without naming $version: $(cat "$work/version-$wanted.log")"
done
