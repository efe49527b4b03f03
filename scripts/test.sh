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
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
