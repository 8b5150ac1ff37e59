#!/bin/sh
# The plain suite under load: RUNS clean runs of it at once, each in a clone
# of HEAD in a temporary folder (its own build), beside 2 x nproc busy CPU
# loops. The loops are bounded in time (LOAD_SECONDS) and ended by their pids
# when the runs are done, however the script ends. Prints each run's failed
# tests and figures (wall time, tests run, failed), and exits 1 when a run
# failed.
#
#   scripts/test_under_load.sh [runs]      (make test-under-load RUNS=3)
#
# JOBS: build jobs per run (default 2); CTEST_JOBS: ctest jobs per run
# (default 2); LOAD_SECONDS: the busy loops' bound (default 3600).
set -eu

runs=${1:-${RUNS:-3}}
jobs=${JOBS:-2}
ctest_jobs=${CTEST_JOBS:-2}
load_seconds=${LOAD_SECONDS:-3600}
tree=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
loops=$((2 * cores))

work=$(mktemp -d "${TMPDIR:-/tmp}/quenderby-load.XXXXXX")
# Open to every user, as a clone's folder is: the tests run programs of the
# build as another user (the door server's /USER, a hosted door, another
# user's node message), who must be able to reach them.
chmod 755 "$work"
loop_pids=""
run_pids=""
finish() {
  for pid in $loop_pids $run_pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $loop_pids $run_pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

echo "test-under-load: $runs run(s) of the plain suite from $(git -C "$tree" rev-parse --short HEAD)," \
  "beside $loops busy loop(s) on $cores core(s) (at most ${load_seconds} s)"

# Every clone and build first, so that the load meets the tests.
i=1
while [ "$i" -le "$runs" ]; do
  git clone -q --no-hardlinks "$tree" "$work/run$i"
  (cmake -S "$work/run$i" -B "$work/run$i/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUENDERBY_BENCH=OFF >"$work/run$i.build.log" 2>&1 &&
    cmake --build "$work/run$i/build" -j "$jobs" >>"$work/run$i.build.log" 2>&1) || {
    echo "run $i: the build failed:"; tail -20 "$work/run$i.build.log"; exit 1; }
  i=$((i + 1))
done

i=0
while [ "$i" -lt "$loops" ]; do
  timeout "$load_seconds" sh -c 'while :; do :; done' &
  loop_pids="$loop_pids $!"
  i=$((i + 1))
done

i=1
while [ "$i" -le "$runs" ]; do
  (
    start=$(date +%s)
    status=0
    ctest --test-dir "$work/run$i/build" --output-on-failure -j "$ctest_jobs" \
      >"$work/run$i.log" 2>&1 || status=$?
    echo "$status $(($(date +%s) - start))" >"$work/run$i.result"
  ) &
  run_pids="$run_pids $!"
  i=$((i + 1))
done
for pid in $run_pids; do wait "$pid" || true; done
run_pids=""

failed=0
i=1
while [ "$i" -le "$runs" ]; do
  read -r status seconds <"$work/run$i.result"
  summary=$(grep -E '^[0-9]+% tests passed' "$work/run$i.log" || echo "no summary")
  echo "run $i: $summary; ${seconds} s; ctest exit $status"
  grep -E '^\s+[0-9]+ - ' "$work/run$i.log" | sed 's/^/  failed: /' || true
  [ "$status" -eq 0 ] || failed=1
  i=$((i + 1))
done
uptime
exit "$failed"
