#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz/ (built by `make fuzz`) for SECONDS seconds on its seeds,
# a few at a time, through scripts/fuzz.sh. Fails when one is missing or finds a crash; its output
# is in build-fuzz/logs/NAME.log and the input under build-fuzz/crashes/NAME/.
# Usage: scripts/fuzz-all.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
export FUZZ_SECONDS=${1:-5}
jobs=${JOBS:-$(nproc)}
mkdir -p build-fuzz/logs

one() {
  local name=$1 log=build-fuzz/logs/$1.log
  if scripts/fuzz.sh "$name" "$FUZZ_SECONDS" >"$log" 2>&1; then
    echo "fuzz $name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") inputs, no crash"
  else
    echo "fuzz $name: FAILED"
    tail -n 60 "$log"
    return 1
  fi
}
export -f one

# Every source under fuzz/ is a target: one that did not build fails here too.
find fuzz -maxdepth 1 -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort |
  xargs -P "$jobs" -I{} bash -c 'one "$1"' _ {}
