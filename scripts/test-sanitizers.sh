#!/usr/bin/env bash
# Builds the backend's unit and integration suites with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/) and with ThreadSanitizer (build-tsan/), and runs them. Only the test executables and
# the library they need are built: no page tests, no program, no benchmarks.
#   scripts/test-sanitizers.sh [address|thread]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$(n=$(nproc); [ "$n" -gt 4 ] && n=4; echo "$n")}
werror=$([ -n "${CI:-}" ] && echo ON || echo OFF)
targets=(vindle_unit_tests vindle_integration_tests vindle_docker_engine_tests)
suites='^(unit|integration)$'

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)

# Suppressions, where there are any, name only uninstrumented libraries of the system.
supp="$root/tests/sanitizers"
with_supp() { [ -f "$supp/$1" ] && echo ":suppressions=$supp/$1"; true; }
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export LSAN_OPTIONS="print_suppressions=0$(with_supp lsan.supp)"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:print_suppressions=0$(with_supp tsan.supp)"

for kind in "${kinds[@]}"; do
  case "$kind" in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
    *) echo "unknown sanitizer: $kind (address or thread)" >&2; exit 2 ;;
  esac
  start=$SECONDS
  # -O1 and line tables only: half the compile time of -O2 -g, and the reports still name each line.
  cmake -S . -B "$dir" -G Ninja -DVINDLE_SANITIZE="$kind" -DVINDLE_WERROR="$werror" -DVINDLE_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  ctest --test-dir "$dir" -L "$suites" --output-on-failure --timeout 900 -j "$test_jobs"
  echo "sanitizer $kind: $((SECONDS - start)) s"
done
