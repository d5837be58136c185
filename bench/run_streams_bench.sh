#!/usr/bin/env bash
# Streams at full speed in the built program: the log drawer on a flooding container (real engine,
# needs root and docker.io) and the output panel on a colima start of 200,000 lines.
#   bench/run_streams_bench.sh [BUILD_DIR] [OTHER_PROGRAM ...] [--runs N] [--seconds S] [--only logs|colima]
# Other programs (a build from before a change) take turns with the build's own, run by run.
# Prints the figures; never fails on them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
[ -x "$build/colima-vindle" ] || { echo "missing $build/colima-vindle: build first" >&2; exit 2; }
exec /usr/bin/python3 "$root/tests/app/bench_streams.py" "$build/colima-vindle" "$@"
