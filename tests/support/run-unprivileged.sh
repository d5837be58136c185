#!/usr/bin/env bash
# Runs a test program as an unprivileged user when started as root (as CI is), for the tests that
# only permission bits decide; as anyone else, runs it as it is.
# Usage: tests/support/run-unprivileged.sh PROGRAM [ARGS...]
set -euo pipefail
program=$1
shift
[ "$(id -u)" -eq 0 ] || exec "$program" "$@"
# The build folder may sit where that user cannot reach it: a copy of the program can be reached.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp "$program" "$dir/"
cd "$dir"
env -u TMPDIR setpriv --reuid=nobody --regid=nogroup --clear-groups -- "./$(basename "$program")" "$@"
