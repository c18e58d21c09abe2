#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building, running and testing Velmora needs and is
# missing. Sourced by the other scripts.
set -euo pipefail

velmora_packages=(
  cmake g++ make pkg-config libsdl2-dev libx11-dev libxcb1-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox wmctrl xdotool x11-utils imagemagick python3 procps valgrind gdb
  librsvg2-bin dpkg-dev file desktop-file-utils appstream lintian x11-xserver-utils
  weston
)

# The Windows build: the cross compiler (posix threads) and its resource compiler, GoogleTest's
# sources to build with it, the icon tools, the installer maker, and Wine with an X server and a
# window manager to run what it makes.
velmora_windows_packages=(
  cmake make python3 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
  librsvg2-bin icoutils nsis unzip wine64 xvfb xauth openbox wmctrl xdotool x11-utils imagemagick
)

# Installs the packages named, or without arguments the Linux build's list.
velmora_install_missing() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${velmora_packages[@]}")
  local missing=()
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
