#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those really missing,
# and names them. A package that another installation has on its way in (unpacked, not yet
# configured) is not missing: while another installation holds the package system's lock, the
# script says so and waits for it (up to Q60_PACKAGE_LOCK_WAIT seconds, 600 by default), then
# looks again. Q60_NO_INSTALL=1 installs nothing: what is missing is named and the script goes
# on (the tests run the scripts so, and a test never installs packages).
set -euo pipefail
PACKAGES=(build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev libqcustomplot-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev clang shared-mime-info
  libcanberra-dev sound-theme-freedesktop
  xvfb openbox xdotool x11-utils)
missing=()
unsettled=()
ADMINDIR="${DPKG_ADMINDIR:-/var/lib/dpkg}"
# dpkg's locks, and apt's for its package lists beside dpkg's folder (/var/lib/apt).
LOCKS=("$ADMINDIR/lock-frontend" "$ADMINDIR/lock" "$(dirname "$ADMINDIR")/apt/lists/lock")
LOCK_WAIT="${Q60_PACKAGE_LOCK_WAIT:-600}"
if ! [[ "$LOCK_WAIT" =~ ^[0-9]+$ ]]; then
  echo "packages.sh: Q60_PACKAGE_LOCK_WAIT must be a number of seconds, not '$LOCK_WAIT'" >&2
  exit 2
fi

# Sorts the packages into missing (not installed, or only its configuration left) and
# unsettled (half-installed, unpacked, half-configured: an installation is at work on it, or
# one stopped half-way).
sort_packages() {
  missing=() unsettled=()
  local p state
  for p in "${PACKAGES[@]}"; do
    state="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" || state=not-installed
    case "$state" in
      installed|triggers-awaited|triggers-pending) ;;
      not-installed|config-files|"") missing+=("$p") ;;
      *) unsettled+=("$p") ;;
    esac
  done
}

# The process that holds a lock on the file $1 ("process 1234 (apt-get)"); '' when none does.
lock_holder() {
  local major minor inode pid name
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' -- "$1" 2>/dev/null) || return 0
  pid="$(awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
    '$2 != "->" && $6 == id { print $5; exit }' /proc/locks 2>/dev/null)" || true
  [[ -n "$pid" ]] || return 0
  name="$(cat "/proc/$pid/comm" 2>/dev/null)" || true
  if [[ "$pid" == -1 ]]; then echo "another process"; else echo "process $pid${name:+ ($name)}"; fi
}

# Waits while another installation holds one of the locks, and says so once.
wait_for_other_installation() {
  local lock holder said="" start=$SECONDS
  while :; do
    holder=""
    for lock in "${LOCKS[@]}"; do
      holder="$(lock_holder "$lock")"
      [[ -n "$holder" ]] && break
    done
    if [[ -z "$holder" ]]; then
      [[ -n "$said" ]] && echo "packages.sh: the other package installation has finished"
      return 0
    fi
    if [[ -z "$said" ]]; then
      echo "packages.sh: another package installation is running ($holder holds $lock); waiting up to $LOCK_WAIT s for it to finish ..."
      said=1
    fi
    if ((SECONDS - start >= LOCK_WAIT)); then
      echo "packages.sh: $lock is still held by $holder after $LOCK_WAIT s; run the script again once that installation has finished" >&2
      exit 1
    fi
    sleep 1
  done
}

sort_packages
((${#missing[@]} + ${#unsettled[@]})) || exit 0
if [[ -n "${Q60_NO_INSTALL:-}" && "${Q60_NO_INSTALL}" != 0 ]]; then
  echo "packages.sh: Q60_NO_INSTALL is set, not installing:${missing[*]:+ missing ${missing[*]}}${unsettled[*]:+ not yet configured ${unsettled[*]}}" >&2
  exit 0
fi
# What another installation is bringing in is there once it has finished.
wait_for_other_installation
sort_packages
missing+=("${unsettled[@]}")
((${#missing[@]})) || exit 0
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
echo "packages.sh: installing the missing Debian packages: ${missing[*]}"
# Another installation that starts meanwhile is waited for as well, not taken for a failure.
$SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y -qq \
  --no-install-recommends "${missing[@]}"
