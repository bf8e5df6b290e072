#!/usr/bin/env bash
# Runs the whole test suite N times in a row while stress-ng keeps two cores
# busy, and prints the tests that failed in any run. The suite must pass on
# a loaded 2-core machine; a test that fails here has a race to find.
# Usage: scripts/stress-test.sh [N]   (N defaults to 3; BUILD=build, JOBS=nproc,
# CTEST_ARGS="-R Pattern" for a part of the suite)
set -uo pipefail

runs=${1:-3}
build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
cd "$(dirname "$0")/.."

./scripts/install-deps.sh || exit 1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

logs=$build/stress-logs
mkdir -p "$logs"
stress-ng --cpu 2 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT

failed=$logs/failed
: >"$failed"
for run in $(seq 1 "$runs"); do
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  start=$(date +%s)
  # shellcheck disable=SC2086  # CTEST_ARGS is a list of arguments
  (cd "$build" && ctest -j "$jobs" --timeout 600 --output-on-failure ${CTEST_ARGS:-}) >"$logs/run-$run.log" 2>&1
  status=$?
  seconds=$(($(date +%s) - start))
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/run-$run.log" | tail -1)
  echo "run $run of $runs: ${summary:-no summary (ctest status $status)}, ${seconds} s; log: $logs/run-$run.log"
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log" | sed "s/^/run $run: /" | tee -a "$failed"
  elif [ "$status" -ne 0 ]; then
    echo "run $run: ctest failed without a list of failed tests" | tee -a "$failed"
  fi
done

if [ -s "$failed" ]; then
  echo "Tests that failed in any run (times failed, name):"
  sed 's/^run [0-9]*: //' "$failed" | sort | uniq -c | sort -rn
  exit 1
fi
echo "No test failed in $runs runs under stress-ng --cpu 2."
