#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each on its seed corpus
# (fuzz/corpus/<target>/, copied to a scratch folder so the repository's
# corpus is not grown by a run). Fails on the first target that finds a fault.
set -euo pipefail
dir=${1:?fuzz binary folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$dir"/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built in $dir"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  name=$(basename "$t")
  mkdir -p "$work/$name"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
  fi
  printf '%-28s ' "$name"
  if ! "$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/$name" >"$work/$name.log" 2>&1; then
    echo "FAILED"
    tail -n 40 "$work/$name.log"
    mkdir -p "$root/build-fuzz/artifacts"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$root/build-fuzz/artifacts/" 2>/dev/null || true
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo '?')
  echo "ok, $runs executions in ${seconds}s"
done
