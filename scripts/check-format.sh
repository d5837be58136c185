#!/usr/bin/env bash
# The C++ sources as .clang-format lays them out: lists every file that differs, and fails then.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.hpp')
clang-format --dry-run --Werror "${files[@]}"
