#!/usr/bin/env bash
# Whole-program benchmarks: start-up, memory and IPC of the built program beside the bare window.
#   bench/run_app_bench.sh [BUILD_DIR] [--runs N] [--idle SECONDS]
# Prints the figures; never fails on them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
for f in colima-vindle bare_window; do
  [ -x "$build/$f" ] || { echo "missing $build/$f: build first (cmake --build $build)" >&2; exit 2; }
done
exec /usr/bin/python3 "$root/tests/app/bench_app.py" "$build/colima-vindle" "$build/bare_window" "$@"
