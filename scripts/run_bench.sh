#!/usr/bin/env bash
# Runs the benchmark suite and prints one summary table: every figure beside
# its reference, measured in the same run, and beside its goal.
#   scripts/run_bench.sh [BUILD_DIR]      (default: build; `make bench` runs it)
# BENCH_SECONDS sets the idle measuring windows (default 10; each is taken
# three times). Exits non-zero when a goal is missed.
# The ANSI interpreter's figures come from BUILD_DIR/bench/ansi_bench (ours
# and libvterm on the same bytes); the rest from BUILD_DIR/bench/door_bench,
# which runs the door binary over socket pairs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${BENCH_SECONDS:-10}
door="$build/quenderby"
door_bench="$build/bench/door_bench"
ansi_bench="$build/bench/ansi_bench"

for f in "$door" "$door_bench"; do
  if [ ! -x "$f" ]; then
    echo "run_bench: $f is not built (cmake --build $build)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The start-up reference: the least a program can do to answer a caller.
cat >"$work/one_byte.c" <<'EOF'
#include <unistd.h>
int main(void) { return write(3, "x", 1) == 1 ? 0 : 1; }
EOF
cc -O2 -o "$work/one_byte" "$work/one_byte.c"

ansi_args=()
if [ -x "$ansi_bench" ]; then
  echo "run_bench: bench/ansi_bench" >&2
  "$ansi_bench" --benchmark_format=csv >"$work/ansi.csv" 2>"$work/ansi.err" || {
    cat "$work/ansi.err" >&2
    exit 1
  }
  # Throughputs (bytes_per_second) of the benchmarks on the same bytes: those
  # named for libvterm against ours. The sum over the inputs of bytes divided
  # by the sum of the times, per side, so that each byte counts once.
  read -r ours vterm < <(awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    col["bytes_per_second"] && $col["bytes_per_second"] != "" {
      name = tolower($1); bps = $col["bytes_per_second"]; t = $col["real_time"]
      unit = $col["time_unit"]; gsub(/"/, "", unit)
      s = t * (unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1)
      if (name ~ /vterm/) { vb += bps * s; vs += s } else if (name ~ /ansi/) { ob += bps * s; os += s }
    }
    END { printf "%.3f %.3f\n", (os > 0 ? ob / os / 1e6 : 0), (vs > 0 ? vb / vs / 1e6 : 0) }
  ' "$work/ansi.csv")
  ansi_args=(--ansi-ours "$ours" --ansi-vterm "$vterm")
fi

# door_bench ends with exit code 1 when a goal is missed; the rest still
# runs, and this script then fails.
status=0
"$door_bench" --door "$door" --one-byte "$work/one_byte" --sample "$root/sample" \
  --art "$root/tests/fixtures/ansi" --seconds "$seconds" "${ansi_args[@]}" | tee "$work/table.txt" || status=$?

# Watching a call: the echo and the idle door with twenty viewers attached.
if [ -x "$build/bench/watch_bench" ]; then
  echo
  "$build/bench/watch_bench" --door "$door" --sample "$root/sample" --seconds "$seconds"
fi

# The door as its own server: a caller's first byte beside the door's own
# start-up, and whole calls a second.
if [ -x "$build/bench/server_bench" ]; then
  echo "run_bench: bench/server_bench" >&2
  echo
  "$build/bench/server_bench" --door "$door" --sample "$root/sample" || status=$?
fi

# The caller's output path, code page 437 beside UTF-8.
if [ -x "$build/bench/comm_bench" ]; then
  echo "run_bench: bench/comm_bench" >&2
  "$build/bench/comm_bench" --benchmark_format=csv >"$work/comm.csv" 2>"$work/comm.err" || {
    cat "$work/comm.err" >&2
    exit 1
  }
  echo
  echo "bench/comm_bench, CommSendBytes (MB/s of the door's bytes; utf8:1 is a /UTF8 caller):"
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
           { name = $1; gsub(/"/, "", name)
             printf "  %-58s %10.1f\n", name, $col["bytes_per_second"] / 1e6 }' "$work/comm.csv"
fi

# The store beside plain files, per call.
if [ -x "$build/bench/store_bench" ]; then
  echo "run_bench: bench/store_bench" >&2
  echo
  echo "bench/store_bench:"
  "$build/bench/store_bench" | sed 's/^/  /'
fi

if [ -s "$work/ansi.csv" ]; then
  echo
  echo "bench/ansi_bench, each benchmark (MB/s):"
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
           { printf "  %-50s %10.1f\n", $1, $col["bytes_per_second"] / 1e6 }' "$work/ansi.csv"
fi

if [ "$status" -ne 0 ]; then
  echo "run_bench: a goal was missed (door_bench exit code $status)" >&2
fi
exit "$status"
