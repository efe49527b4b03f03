#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program of the suite (Q60Desk by default).
# With no serial adapter attached it first starts the device simulator, which registers its
# pseudo-terminal under a COM name, so the program finds an analyzer to talk to: IBIS
# analyzers for VkxIbisTest, J1708 analyzers on a 2-wire bus for VkxJ1708Test, a VKX
# analyzer for the other programs (the scenarios in sim/scenarios/).
#   bash scripts/run.sh [Program] [args...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${Q60_BUILD_DIR:-$ROOT/build/release}/bin"
PROGRAM="${1:-Q60Desk}"
# A command for a running simulator needs only the simulator that is already built: it goes
# out at once, without the build check.
if [[ "$PROGRAM" == "q60sim" && " ${*:2} " == *" --send "* && -x "$BIN/q60sim" ]]; then
  XDG_DATA_HOME="$(dirname "$BIN")/demo/data" exec "$BIN/q60sim" "${@:2}"
fi
# The first build takes a while: its progress is shown, one line per step. Later ones bring
# the build up to date and are quick when little changed, so the note is for the first alone.
if [[ ! -d "$BIN" ]]; then
  echo "run.sh: building the programs (the first build takes up to half an hour) ..."
fi
"$ROOT/scripts/build.sh"
[[ $# -gt 0 ]] && shift

DEFAULT_RUN=""
[[ $# -eq 0 ]] && DEFAULT_RUN=1
if [[ ! -x "$BIN/$PROGRAM" ]]; then
  echo "run.sh: '$PROGRAM' is not built. Programs in $BIN:" >&2
  find "$BIN" -maxdepth 1 -type f -perm -u+x ! -name '*.so*' -printf '  %f\n' >&2
  exit 1
fi

# The simulated equipment is a demo installation of its own: its programs keep their settings,
# COM names and definition files in a data home under the build folder, so that nothing of the
# demo is written into, or shadows, the user's own data folder, where the maker's files belong.
# What the simulated equipment needs to be tried ships with the simulator (sim/demo/) and is
# copied there: files the demo lacks, and files the checkout changed that the demo did not,
# so that changes made in the demo are kept; nothing is written through a link.
DEMO_HOME="$(dirname "$BIN")/demo"
use_demo_home() {
  export XDG_DATA_HOME="$DEMO_HOME/data"
  if [[ -d "$ROOT/sim/demo/data" ]]; then
    bash "$ROOT/scripts/demo-files.sh" "$ROOT/sim/demo/data" "$DEMO_HOME" || exit 1
  elif [[ -L "$XDG_DATA_HOME" || -L "$XDG_DATA_HOME/norv-Haus" ]]; then
    echo "run.sh: $XDG_DATA_HOME/norv-Haus is reached through a link: the demo writes nothing through it." >&2
    exit 1
  else
    mkdir -p "$XDG_DATA_HOME/norv-Haus"
  fi
}
# Each scenario keeps the state of its equipment (flash images, sensor memories) in a folder
# of its own, whether run.sh starts it for a program or on its own, so that what one
# scenario's analyzer holds never stands in for another's image or configuration.
scenario_state() {
  local name
  name="$(basename "${1:-}" .ini)"
  echo "$XDG_DATA_HOME/q60sim${name:+-$name}"
}
if [[ "$PROGRAM" == "q60sim" ]]; then
  use_demo_home
  scenario="" prev=""
  for a in "$@"; do
    [[ "$prev" == "--scenario" ]] && scenario="$a"
    prev="$a"
  done
  exec "$BIN/q60sim" --state "$(scenario_state "$scenario")" "$@"
fi

# The simulated equipment that fits the program, and how the program is pointed at it
# (port, address, baud rate and link, as the main program hands them on).
case "$PROGRAM" in
  VkxIbisTest)  SCENARIO=ibis.ini;  LINK_OPTION=",1,1200,I" ;;
  VkxJ1708Test) SCENARIO=j1708.ini; LINK_OPTION=",1,9600,J" ;;
  # The assistant reads the configuration of an analyzer that listens on IBIS.
  Q60_Assistant) SCENARIO=assistant.ini; LINK_OPTION=",1,1200,I" ;;
  # The main program finds the analyzer on the service port and sensors on the CAN bus.
  Q60Desk)      SCENARIO=canbus.ini; LINK_OPTION=",1,38400,-" ;;
  # An analyzer configured for three sensors, with them on its CAN bus.
  KeloAssign)   SCENARIO=assign.ini; LINK_OPTION=",1,38400,-" ;;
  # The CAN address tool finds three sensors and an analyzer on the simulated CAN bus; its
  # unattended mode ("-a") works on one sensor alone, so that run gets a bus with one.
  KeloCanAddressTool) SCENARIO=cantool.ini; LINK_OPTION=""
    for a in "$@"; do
      if [[ "${a,,}" == -a || "${a,,}" == /a ]]; then SCENARIO=cantool-one.ini; fi
    done ;;
  # An analyzer on VKX (address 1) and one on a J1708 bus (address 2) to update, with the
  # demo firmware and update modules of sim/demo/data/Firmware.
  Q60_Update)   SCENARIO=update.ini; LINK_OPTION=",1,38400,-" ;;
  # An analyzer whose processor starts in its bootstrap mode after a power cycle.
  Q60_Boot)     SCENARIO=boot.ini;   LINK_OPTION="" ;;
  *)            SCENARIO=vkx.ini;   LINK_OPTION=",1,38400,-" ;;
esac

# The COM port the arguments name ("-PORT COMn", "-A COMn,...", the assistant's "-A n,..."), if any.
named_port() {
  local prev="" a
  for a in "$@"; do
    case "${prev^^}" in
      -PORT|/PORT) echo "${a^^}"; return ;;
      -A|/A) a="${a%%,*}"; [[ "$a" =~ ^[0-9]+$ ]] && a="COM$a"; echo "${a^^}"; return ;;
    esac
    prev="$a"
  done
}

SIM_PID=""
READY_DIR=""
# The simulator takes its port out of the ports table as it ends: run.sh ends after it, so that
# nothing of it is still writing when the caller goes on. Of the pipe's folder only what
# run.sh made there goes.
cleanup() {
  if [[ -n "$READY_DIR" ]]; then
    rm -f -- "$READY_DIR/ready"
    rmdir -- "$READY_DIR" 2>/dev/null || true
  fi
  [[ -n "$SIM_PID" ]] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
}
trap cleanup EXIT

shopt -s nullglob
devices=(/dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*)
NAMED_PORT="$(named_port "$@")"
SIMULATED=""
((${#devices[@]} == 0)) && [[ -z "${Q60_NO_SIMULATOR:-}" ]] && SIMULATED=1
# The demo's files are set up once, and what it kept as changed is said once.
[[ -n "$SIMULATED" ]] && use_demo_home
if [[ -n "$SIMULATED" && -n "$NAMED_PORT" ]] && "$BIN/q60sim" --send PING --port "$NAMED_PORT" >/dev/null 2>&1; then
  # The arguments name the port of a simulator already running in the demo (started with
  # "run.sh q60sim ..."): the program talks to that one.
  echo "run.sh: using the simulator running on $NAMED_PORT (demo data folder $XDG_DATA_HOME/norv-Haus)"
elif [[ -n "$SIMULATED" ]]; then
  echo "run.sh: demo data folder $XDG_DATA_HOME/norv-Haus (your own data folder is left alone)"
  STATE="$(scenario_state "$SCENARIO")"
  mkdir -p "$STATE"
  # The simulator's first line comes through a pipe in a folder of this user's alone: in the
  # shared temporary folder another user could read it first, and run.sh would wait in vain.
  READY_DIR="$(mktemp -d)"
  FIFO="$READY_DIR/ready"
  mkfifo -m 600 "$FIFO"
  "$BIN/q60sim" --state "$STATE" --scenario "$ROOT/sim/scenarios/$SCENARIO" >"$FIFO" &
  SIM_PID=$!
  read -r -t 10 ready com dev ctl <"$FIFO" || true
  rm -f -- "$FIFO"
  rmdir -- "$READY_DIR"
  READY_DIR=""
  if [[ "${ready:-}" != "READY" ]]; then
    echo "run.sh: the device simulator did not start" >&2
    exit 1
  fi
  echo "No serial adapter found: simulated equipment ($SCENARIO) on $com ($dev)"
  echo "Its control channel, from another terminal (commands: README, sim/SimControl.h):"
  # The example is the command the scenario's road needs first.
  case "$SCENARIO" in
    boot.ini) example="POWERCYCLE" ;;
    # The sensor detection of "Configure System": cover each position's sensor in turn.
    cantool.ini) example="CANCOVER 0x28001 1" ;;
    # The service port's area windows and KeloAssign's detection follow a covered sensor.
    canbus.ini|assign.ini) example="COVER 1 2" ;;
    # A failed update and its repeat.
    update.ini) example="FAILERASE 1 3" ;;
    # The other roads show what a line fault does to them.
    *) example="SILENT 1" ;;
  esac
  echo "  bash scripts/run.sh q60sim --send \"$example\" --port $com"
  case "$SCENARIO" in
    cantool.ini) echo "  (then 0x28002 and 0x28003 as the detection asks for them; \"CANCOVER <node> 0\" uncovers)" ;;
    canbus.ini) echo "  (\"UNCOVER 1 *\" releases; \"CANCOVER 2 1\" covers the CAN sensor with node 2)" ;;
    assign.ini) echo "  (\"UNCOVER 1 *\" releases)" ;;
    update.ini) echo "  (the third sector erase from now is refused; \"RESET\" ends the fault)" ;;
    boot.ini) ;;
    *) echo "  (the analyzers stop answering; \"RESET\" brings them back)" ;;
  esac
  case "$PROGRAM" in
    VkxTest|VkxIbisTest|VkxJ1708Test)
      # A test program started without arguments is pointed at the simulated port.
      [[ $# -eq 0 ]] && set -- -A "$com$LINK_OPTION" ;;
    Q60_Assistant)
      # Its "-A" names the port by its number; also for a batch run ("-R", "-Q", ...) that
      # names none, which would otherwise try the first port of the machine.
      [[ -z "$NAMED_PORT" ]] && set -- -A "${com#COM}$LINK_OPTION" "$@" ;;
    Q60Desk)
      # The main program searches the simulated analyzer's port over plain VKX, and the
      # simulated CAN bus through the adapter stand-in.
      [[ -n "$DEFAULT_RUN" ]] && set -- "-COM$com" -II- -IJ- -DMIN1 -DMAX4 -CANDLLCANUSB.DLL ;;
    KeloCanAddressTool)
      # The advanced desk on the adapter stand-in; the service port ($com) is offered too, and
      # so are the EEPROM editor (-h) and the correction tables (-tables).
      [[ -n "$DEFAULT_RUN" ]] && set -- -x -vkx -h -tables -CANDLLCANUSB.DLL ;;
    Q60_Boot)
      # The boot tool talks to the analyzer's port, not to its power-control port, which the
      # port list offers as well.
      [[ -z "$NAMED_PORT" ]] && set -- -PORT "$com" "$@" ;;
    *)
      [[ -n "$DEFAULT_RUN" ]] && set -- -A "$com$LINK_OPTION" ;;
  esac
fi
"$BIN/$PROGRAM" "$@"
