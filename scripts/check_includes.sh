#!/bin/sh
# Checks the direction of every #include "..." in the tree. The folders,
# top to bottom:
#
#   app harness entry server meet watch store ui door comm console platform
#
# A file in one of them may include its own folder and the folders below it,
# and the kit's public headers (quenderby/...); its unit tests (*_test.cpp)
# may include the test support of tests/ and fuzz/ besides. tests/, bench/,
# fuzz/ and examples/ may include anything. A public header (include/
# quenderby/) may include only other public headers (and system headers).
# An include of a header that is not in the tree (one moved to another
# folder) is an error too, and so is every other folder holding C or C++
# sources: it has no place in the order yet. Folders of the order not yet present are fine.
#
#   scripts/check_includes.sh [source tree]   (default: this script's tree)
#
# Prints every include out of order (file:line: the include, and why) and
# exits 1 when there is one.
set -eu

root=${1:-$(dirname "$0")/..}
cd "$root"

order="app harness entry server meet watch store ui door comm console platform"
free="tests bench fuzz examples"

# Every header of the tree, to tell an include of a file that is not there
# (a header moved to another folder) from one that is.
headers=$(mktemp)
trap 'rm -f "$headers"' EXIT
find . \( -path './.*' -o -name CMakeFiles \) -prune -o -type f \( -name '*.h' -o -name '*.hpp' \) -print |
  sed 's|^\./||; s|^include/||' >"$headers"
echo "quenderby/version.h" >>"$headers"  # made by the build

status=0
for dir in */; do
  dir=${dir%/}
  # Build trees (in the source tree or beside it) hold generated sources.
  [ -f "$dir/CMakeCache.txt" ] && continue
  files=$(find "$dir" \( -name CMakeFiles -prune \) -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) -print | sort)
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086
  awk -v order="$order" -v free="$free" -v top="$dir" -v headers="$headers" '
    BEGIN {
      while ((getline h < headers) > 0) exists[h] = 1
      n = split(order, names, " ")
      for (i = 1; i <= n; i++) rank[names[i]] = i
      m = split(free, frees, " ")
      for (i = 1; i <= m; i++) is_free[frees[i]] = 1
      bad = 0
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      line = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", line)
      target = line
      sub(/".*/, "", target)
      slash = index(target, "/")
      folder = slash > 0 ? substr(target, 1, slash - 1) : ""
      why = ""
      if ((folder in rank || folder == "quenderby") && !(target in exists)) {
        why = "no such header in the tree (moved? name it from its folder)"
      } else if (top == "include") {
        if (folder != "quenderby")
          why = "a public header may include only public headers (quenderby/...) and system headers"
      } else if (top in is_free) {
        # Tests, benchmarks, fuzz targets and examples may include anything.
      } else if (!(top in rank)) {
        why = "the folder " top "/ has no place in the include order (scripts/check_includes.sh)"
      } else if (folder == "quenderby") {
        # The public headers, for every folder of the kit.
      } else if (FILENAME ~ /_test\.cpp$/ && (folder == "tests" || folder == "fuzz")) {
        # A unit test uses the test support.
      } else if (!(folder in rank)) {
        why = "not a header of a folder in the order (name it from the tree: folder/file.h)"
      } else if (rank[folder] < rank[top]) {
        below = ""
        for (i = rank[top]; i <= n; i++) below = below (below == "" ? "" : ", ") names[i]
        why = top "/ is below " folder "/: it may include only " below " (and quenderby/)"
      }
      if (why != "") {
        printf "%s:%d: #include \"%s\": %s\n", FILENAME, FNR, target, why
        bad = 1
      }
    }
    END { exit bad }
  ' $files || status=1
done
if [ "$status" -ne 0 ]; then
  echo "check_includes: includes out of order or of headers not in the tree (above); a feature reaches the core through door/call_hooks.h" >&2
fi
exit "$status"
