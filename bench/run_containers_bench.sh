#!/usr/bin/env bash
# The containers page against a real engine with many created containers (needs root and dockerd):
#   bench/run_containers_bench.sh [BUILD_DIR] [--counts 1000,10000] [--runs N]
# and the Images and Volumes pages, and engine events on the containers page:
#   bench/run_containers_bench.sh [BUILD_DIR] --counts "" --images 500 --volumes 1000,5000 --events 1000
# Prints the figures; never fails on them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
[ -x "$build/colima-vindle" ] || { echo "missing $build/colima-vindle: build first (cmake --build $build)" >&2; exit 2; }
exec /usr/bin/python3 "$root/tests/app/bench_containers.py" "$build/colima-vindle" "$@"
