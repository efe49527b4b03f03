#!/usr/bin/env bash
# Installs what is missing and builds the release configuration into build/release.
# Q60_JOBS limits the parallel compile jobs (default: all processors).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/packages.sh"
BUILD="${Q60_BUILD_DIR:-$ROOT/build/release}"
# The programs, libraries and data files only: the benchmarks get a folder of their own
# (docs/DEVELOPING.md).
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ60_BUILD_TESTS=OFF -DQ60_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "${Q60_JOBS:-$(nproc)}"
