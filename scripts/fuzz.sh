#!/usr/bin/env bash
# Runs one libFuzzer target of build-fuzz/ (built by `make fuzz`) for SECONDS seconds.
# Usage: scripts/fuzz.sh NAME SECONDS [extra libFuzzer flags...]
# New inputs go to build-fuzz/corpus/NAME; fuzz/seeds/NAME and fuzz/NAME.dict are used when present.
# A crash leaves its input as build-fuzz/crashes/NAME/crash-* and ends with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:?usage: scripts/fuzz.sh NAME SECONDS}
seconds=${2:?usage: scripts/fuzz.sh NAME SECONDS}
shift 2

bin=build-fuzz/$name
[[ -x $bin ]] || { echo "no fuzzer $bin; run 'make fuzz' first" >&2; exit 2; }

corpus=build-fuzz/corpus/$name
crashes=build-fuzz/crashes/$name
mkdir -p "$corpus" "$crashes"

args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$crashes/")
[[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")
dirs=("$corpus")
[[ -d fuzz/seeds/$name ]] && dirs+=("fuzz/seeds/$name")

exec "$bin" "${args[@]}" "$@" "${dirs[@]}"
