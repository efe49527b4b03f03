#!/usr/bin/env bash
# Installs what is missing, builds the sanitized debug configuration (the suite's common
# libraries as shared objects, which keeps the build a few gigabytes) and runs every test,
# then the tests of threaded code (labelled TSAN in their CMake fragment) once more under
# ThreadSanitizer, in a configuration of their own. Each stage says what it ran.
#
#   bash scripts/test.sh [-j N] [ctest arguments...]
#
# -j N (or --parallel N, or the environment variable CTEST_PARALLEL_LEVEL or Q60_JOBS)
# limits the parallel build and test jobs; the default is the number of processors.
# Other arguments go to ctest in both stages (for example -R Dxr); the ThreadSanitizer
# stage then runs the labelled tests among those they select. Q60_SKIP_TSAN=1 leaves the
# second stage out (and says so).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

JOBS="${Q60_JOBS:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}"
CTEST_ARGS=()
while (($#)); do
  case "$1" in
    -j|--parallel)
      [[ $# -ge 2 ]] || { echo "test.sh: $1 needs a number of jobs" >&2; exit 2; }
      JOBS="$2"; shift 2 ;;
    -j[0-9]*) JOBS="${1#-j}"; shift ;;
    --parallel=*) JOBS="${1#--parallel=}"; shift ;;
    *) CTEST_ARGS+=("$1"); shift ;;
  esac
done
if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: the number of jobs must be a positive number, not '$JOBS'" >&2
  exit 2
fi

set -e
"$ROOT/scripts/packages.sh"
set +e

BUILD="${Q60_TEST_BUILD_DIR:-$ROOT/build/test}"
TSAN="${Q60_TSAN_BUILD_DIR:-$ROOT/build/tsan}"
declare -a SUMMARY=()
FAILED=0
started=$SECONDS

stage() { echo; echo "=== test.sh: $* ==="; }

# Stage 1: every test, built with AddressSanitizer and UndefinedBehaviorSanitizer.
stage "stage 1 of 2: the test suite (sanitized debug build in $BUILD, $JOBS jobs)"
if cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
     -DQ60_SANITIZE=ON -DQ60_BUILD_BENCH=OFF -DQ60_BUILD_TESTS=ON -DQ60_SHARED_LIBS=ON &&
   cmake --build "$BUILD" -j "$JOBS"; then
  if (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" "${CTEST_ARGS[@]}"); then
    SUMMARY+=("stage 1, test suite: passed")
  else
    SUMMARY+=("stage 1, test suite: FAILED (see the list above)")
    FAILED=1
  fi
else
  SUMMARY+=("stage 1, test suite: the build FAILED")
  FAILED=1
fi

# Stage 2: the tests of threaded code under ThreadSanitizer.
if [[ -n "${Q60_SKIP_TSAN:-}" ]]; then
  SUMMARY+=("stage 2, ThreadSanitizer: skipped (Q60_SKIP_TSAN is set)")
else
  stage "stage 2 of 2: tests of threaded code under ThreadSanitizer (build in $TSAN, $JOBS jobs)"
  if cmake -S "$ROOT" -B "$TSAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
       -DQ60_TSAN=ON -DQ60_SANITIZE=OFF -DQ60_BUILD_BENCH=OFF -DQ60_BUILD_TESTS=ON -DQ60_SHARED_LIBS=ON >/dev/null; then
    mapfile -t TSAN_TESTS < <(cd "$TSAN" && ctest -N -L tsan "${CTEST_ARGS[@]}" |
                                sed -n 's/^ *Test *#[0-9]*: *//p')
    if ((${#TSAN_TESTS[@]} == 0)); then
      echo "test.sh: no test labelled tsan is among those the arguments select"
      SUMMARY+=("stage 2, ThreadSanitizer: nothing to run (no labelled test selected)")
    elif cmake --build "$TSAN" -j "$JOBS" --target "${TSAN_TESTS[@]}"; then
      if (cd "$TSAN" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp" \
            ctest --output-on-failure -j "$JOBS" -L tsan "${CTEST_ARGS[@]}"); then
        SUMMARY+=("stage 2, ThreadSanitizer: passed (${#TSAN_TESTS[@]} tests: ${TSAN_TESTS[*]})")
      else
        SUMMARY+=("stage 2, ThreadSanitizer: FAILED (see the list above)")
        FAILED=1
      fi
    else
      SUMMARY+=("stage 2, ThreadSanitizer: the build FAILED")
      FAILED=1
    fi
  else
    SUMMARY+=("stage 2, ThreadSanitizer: the configuration FAILED")
    FAILED=1
  fi
fi

stage "summary after $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
printf '  %s\n' "${SUMMARY[@]}"
exit "$FAILED"
