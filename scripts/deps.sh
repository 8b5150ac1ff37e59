#!/bin/sh
# The Debian packages the build and the tests use: the one list. `make run`
# checks the build's part, `make test` (and .ci/run) all of it.
#
#   scripts/deps.sh build     what building build/quenderby needs
#   scripts/deps.sh test      that, and every program the tests run
#
# As root the missing packages are installed (apt-get). Otherwise nothing is
# changed: the script prints the one apt-get line to run and exits 1. On a
# system without dpkg it says so and exits 0, leaving the build to find what
# is missing.
set -eu

# The build: the compiler, CMake, and the libraries CMake looks for when it
# configures (the tests' and benchmarks' libraries included, since a plain
# configure builds them too).
build_packages="cmake make g++ pkg-config libncurses-dev libsodium-dev libsqlite3-dev libgtest-dev
libgmock-dev libbenchmark-dev libvterm-dev"

# The tests, beside the build's packages:
#   clang libclang-rt-14-dev  the fuzz targets (libFuzzer) and the door kit
#                             built with clang++ (installed_kit)
#   tmux                      the sysop's screen as a terminal shows it
#   telnet                    the real telnet client as a caller
#   socat picocom tio         a virtual serial line and the terminal programs
#                             a caller uses on it
#   inetutils-telnetd         a caller on the door's standard I/O
#   groff                     the man page checked for warnings
#   rsh-redone-client         the rlogin client as a caller of the door server
#   putty-tools               plink, PuTTY's rlogin and telnet, as callers of
#                             the door server
#   systemd                   systemd-socket-activate, a line the door answers
#                             itself, and the door server's socket hand-over
#   binutils                  readelf, the stripped install checked; nm and
#                             strings on the door kit's archive
#   doxygen                   the door kit's reference (make docs, the docs test)
#   sqlite3                   the door server's accounts database read as a sysop would
#   python3-websockets        a web caller (WebSocket client) of the door server
#   chromium chromium-driver python3-selenium
#                             the server's web page played in a real browser
#   nginx libnginx-mod-stream nginx in front of the web listener (X-Forwarded-For,
#                             and the PROXY protocol from a stream block)
test_packages="clang libclang-rt-14-dev tmux telnet socat picocom tio inetutils-telnetd groff
rsh-redone-client putty-tools systemd binutils doxygen sqlite3 python3-websockets chromium
chromium-driver python3-selenium nginx libnginx-mod-stream"

case "${1:-test}" in
  build) wanted=$build_packages ;;
  test) wanted="$build_packages $test_packages" ;;
  *)
    echo "usage: scripts/deps.sh build|test" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps.sh: no dpkg here, so the packages are not checked; on Debian they are:" >&2
  echo "  $(echo $wanted)" >&2
  exit 0
fi

missing=""
for p in $wanted; do
  # Installed means "install ok installed"; a removed package whose
  # configuration files are left is not.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
missing=${missing# }

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: these Debian packages are missing; as root, run:" >&2
  echo "  apt-get install -y $missing" >&2
  exit 1
fi

echo "deps.sh: installing $missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $missing
