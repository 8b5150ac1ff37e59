#!/bin/sh
# Checks the man page: groff -man -ww finds nothing to warn about, and the
# page names every switch that the door's --help names.
#
#   scripts/check_man_page.sh <quenderby.1> <quenderby binary>
set -eu
# The switches hold ? and must never be taken for file patterns.
set -f

page=$1
door=$2

fail() {
  echo "check_man_page: $*" >&2
  exit 1
}

command -v groff >/dev/null 2>&1 ||
  fail "groff is not on PATH: install the Debian package groff (scripts/deps.sh installs every package the tests use)"

warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null) || fail "groff failed on $page: $warnings"
[ -z "$warnings" ] || fail "groff warns about $page:
$warnings"

# The page as plain text: no overstriking, no escape sequences.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)

# The switch lines of --help begin with two spaces and a switch; the switches
# stand before the first run of two spaces, parted by ", ".
help=$("$door" --help) || fail "$door --help failed"
switches=$(printf '%s\n' "$help" | grep -E '^  [-/]' | sed -E 's/^  //; s/  .*//' | tr ',' '\n' |
  sed -E 's/^ +//; s/ .*//; s/<.*//')
[ -n "$switches" ] || fail "no switches found in $door --help"
for s in $switches; do
  printf '%s\n' "$text" | grep -qF -- "$s" || fail "$page does not name $s (which --help names)"
done
