#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those missing.
set -euo pipefail
PACKAGES=(build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev libqcustomplot-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev clang shared-mime-info
  libcanberra-dev sound-theme-freedesktop
  xvfb openbox xdotool x11-utils)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
