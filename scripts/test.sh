#!/usr/bin/env bash
# Installs what is missing, builds the sanitized debug configuration and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/packages.sh"
BUILD="${Q60_TEST_BUILD_DIR:-$ROOT/build/test}"
JOBS="$(nproc)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQ60_SANITIZE=ON -DQ60_BUILD_BENCH=OFF -DQ60_BUILD_TESTS=ON
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "$@")

# Tests of code that runs threads (labelled TSAN in their CMake fragment) also
# run under ThreadSanitizer, in a configuration of their own.
if [[ -z "${Q60_SKIP_TSAN:-}" && $# -eq 0 ]]; then
  TSAN="${Q60_TSAN_BUILD_DIR:-$ROOT/build/tsan}"
  cmake -S "$ROOT" -B "$TSAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQ60_TSAN=ON -DQ60_SANITIZE=OFF -DQ60_BUILD_BENCH=OFF -DQ60_BUILD_TESTS=ON
  mapfile -t TSAN_TESTS < <(cd "$TSAN" && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$TSAN" -j "$JOBS" --target "${TSAN_TESTS[@]}"
  (cd "$TSAN" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp" \
    ctest --output-on-failure -j "$JOBS" -L tsan)
fi
