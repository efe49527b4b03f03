#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program of the suite (Q60Desk by default).
# With no serial adapter attached it first starts the device simulator, which registers its
# pseudo-terminal under a COM name, so the program finds an analyzer to talk to.
#   bash scripts/run.sh [Program] [args...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/build.sh" >/dev/null
BIN="${Q60_BUILD_DIR:-$ROOT/build/release}/bin"
PROGRAM="${1:-Q60Desk}"
[[ $# -gt 0 ]] && shift

DEFAULT_RUN=""
[[ $# -eq 0 ]] && DEFAULT_RUN=1
if [[ ! -x "$BIN/$PROGRAM" ]]; then
  echo "run.sh: '$PROGRAM' is not built. Programs in $BIN:" >&2
  find "$BIN" -maxdepth 1 -type f -perm -u+x ! -name '*.so*' -printf '  %f\n' >&2
  exit 1
fi
[[ "$PROGRAM" == "q60sim" ]] && exec "$BIN/q60sim" --state "${XDG_DATA_HOME:-$HOME/.local/share}/q60sim" "$@"

SIM_PID=""
cleanup() { [[ -n "$SIM_PID" ]] && kill "$SIM_PID" 2>/dev/null || true; }
trap cleanup EXIT

shopt -s nullglob
devices=(/dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*)
if ((${#devices[@]} == 0)) && [[ -z "${Q60_NO_SIMULATOR:-}" ]]; then
  STATE="${XDG_DATA_HOME:-$HOME/.local/share}/q60sim"
  mkdir -p "$STATE"
  FIFO="$(mktemp -u)"; mkfifo "$FIFO"
  "$BIN/q60sim" --state "$STATE" >"$FIFO" &
  SIM_PID=$!
  read -r -t 10 ready com dev ctl <"$FIFO" || true
  rm -f "$FIFO"
  if [[ "${ready:-}" != "READY" ]]; then
    echo "run.sh: the device simulator did not start" >&2
    exit 1
  fi
  echo "No serial adapter found: simulated analyzer on $com ($dev)"
  if [[ -n "$DEFAULT_RUN" ]]; then
    case "$PROGRAM" in
      # The main program searches the simulated analyzer's port over plain VKX, and the
      # simulated CAN bus through the adapter stand-in.
      Q60Desk) set -- "-COM$com" -II- -IJ- -DMIN1 -DMAX4 -CANDLLCANUSB.DLL ;;
      # Port, address, baud rate and link of the analyzer, as the main program hands them on.
      VkxTest) set -- -A "$com,1,38400,-" ;;
    esac
  fi
fi
"$BIN/$PROGRAM" "$@"
