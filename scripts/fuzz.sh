#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, every library instrumented and
# sanitized) in build/fuzz and runs every fuzz target for the given time on a copy
# of its corpus. Reports per target the coverage (edges) at the start and at the
# end, and every crash, leak or time-out with the input that reproduces it.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [-j N] [-R regex]
#
# -j N (or Q60_JOBS) runs N targets at once (default: half the processors); -R runs
# only the targets whose name matches. A reproducer is replayed with
#   build/fuzz/bin/<target>_fuzzer <reproducer>
# and, put into the target's corpus folder, stays a regression test of ctest.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SECONDS_PER_TARGET=60
JOBS="${Q60_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
FILTER=""
while (($#)); do
  case "$1" in
    -j) JOBS="${2:-}"; shift 2 ;;
    -j[0-9]*) JOBS="${1#-j}"; shift ;;
    -R) FILTER="${2:-}"; shift 2 ;;
    [0-9]*) SECONDS_PER_TARGET="$1"; shift ;;
    *) echo "fuzz.sh: unknown argument '$1' (usage: fuzz.sh [seconds] [-j N] [-R regex])" >&2; exit 2 ;;
  esac
done
[[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: seconds must be a positive number" >&2; exit 2; }
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: -j needs a positive number" >&2; exit 2; }

set -e
"$ROOT/scripts/packages.sh"
BUILD="${Q60_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
echo "=== fuzz.sh: building the fuzz configuration in $BUILD ==="
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQ60_BUILD_FUZZERS=ON -DQ60_BUILD_TESTS=ON -DQ60_BUILD_BENCH=OFF -DQ60_SANITIZE=OFF >/dev/null
mapfile -t ENTRIES < <(grep -v '^$' "$BUILD/fuzz-targets.txt" | sort)
TARGETS=()
for e in "${ENTRIES[@]}"; do
  t="${e%% *}"
  [[ -z "$FILTER" || "$t" =~ $FILTER ]] && TARGETS+=("$t")
done
((${#TARGETS[@]})) || { echo "fuzz.sh: no fuzz target matches" >&2; exit 2; }
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"
set +e

OUT="$BUILD/fuzz-run"
rm -rf -- "${OUT:?}"
mkdir -p "$OUT/home/run"
chmod 700 "$OUT/home/run"
export QT_QPA_PLATFORM=offscreen Q60_TESTING=1 HOME="$OUT/home" XDG_DATA_HOME="$OUT/home/data" \
  XDG_CONFIG_HOME="$OUT/home/config" XDG_RUNTIME_DIR="$OUT/home/run" XDG_DOCUMENTS_DIR="$OUT/home/Documents"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp"

# One target: its corpus copied, libFuzzer for the given time, the result in <target>/result.
run_one() {
  local entry="$1" t corpus dir
  t="${entry%% *}"; corpus="${entry#* }"; dir="$OUT/$t"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [[ -d "$corpus" ]] && cp -r "$corpus/." "$dir/corpus/" 2>/dev/null
  (cd "$dir" && "$BUILD/bin/$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 -rss_limit_mb=2560 \
     -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1)
  local rc=$? start end status repro=""
  start="$(grep -m1 -E 'INITED cov: [0-9]+' "$dir/log" | sed -E 's/.*INITED cov: ([0-9]+).*/\1/')"
  end="$(grep -E '(cov: [0-9]+)' "$dir/log" | tail -1 | sed -E 's/.*cov: ([0-9]+).*/\1/')"
  repro="$(ls "$dir/artifacts" 2>/dev/null | grep -v '^slow-unit-' | head -1)"
  if [[ -n "$repro" ]]; then
    case "$repro" in
      leak-*) status="LEAK" ;; timeout-*) status="TIMEOUT" ;; oom-*) status="OUT OF MEMORY" ;; *) status="CRASH" ;;
    esac
    repro="$dir/artifacts/$repro"
  elif ls "$dir/artifacts"/slow-unit-* >/dev/null 2>&1; then
    # An input that took over 10 s (a loaded machine, or a slow path worth a look);
    # the time-out (20 s) is what fails a target.
    repro="$(ls "$dir/artifacts"/slow-unit-* | head -1)"
    status="ok, slow unit $(grep -E 'slowest_unit_time_sec' "$dir/log" | sed -E 's/.*: *//') s"
  elif [[ $rc -ne 0 ]]; then
    status="FAILED (exit $rc, see $dir/log)"
  else
    status="ok"
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$t" "${start:-?}" "${end:-?}" "$status" "$repro" >"$dir/result"
  echo "fuzz.sh: $t: $status (edges ${start:-?} -> ${end:-?})"
}
export -f run_one
export OUT BUILD SECONDS_PER_TARGET

echo "=== fuzz.sh: ${#TARGETS[@]} targets, $SECONDS_PER_TARGET s each, $JOBS at a time ==="
for e in "${ENTRIES[@]}"; do
  t="${e%% *}"
  for want in "${TARGETS[@]}"; do [[ "$t" == "$want" ]] && printf '%s\0' "$e"; done
done | xargs -0 -P "$JOBS" -I{} bash -c 'run_one "$1"' _ {}

echo
echo "=== fuzz.sh: results ($SECONDS_PER_TARGET s per target) ==="
printf '%-40s %8s %8s  %s\n' "target" "edges at" "edges at" "result"
printf '%-40s %8s %8s\n' "" "start" "end"
FAILED=0
for t in "${TARGETS[@]}"; do
  if [[ -f "$OUT/$t/result" ]]; then
    IFS=$'\t' read -r name start end status repro <"$OUT/$t/result"
  else
    name="$t"; start="?"; end="?"; status="NOT RUN"; repro=""
  fi
  printf '%-40s %8s %8s  %s\n' "$name" "$start" "$end" "$status${repro:+: $repro}"
  [[ "$status" == ok* ]] || FAILED=1
done
exit "$FAILED"
