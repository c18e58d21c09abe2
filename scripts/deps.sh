#!/usr/bin/env bash
# The Debian packages Velmora needs, in two lists, and one function that installs whichever of a
# list are missing. Sourced by the other scripts.
set -euo pipefail

# Building and running (scripts/run.sh): what the CMake configure of a build without tests and
# benchmarks looks for (compiler, Xlib, XCB, libwayland with wayland-scanner and the
# protocols' descriptions found through pkg-config, libdecor, xkbcommon, rsvg-convert and Python
# for the icons).
velmora_run_packages=(
  cmake g++ make libx11-dev libxcb1-dev libwayland-dev libwayland-bin
  wayland-protocols pkgconf libdecor-0-dev libxkbcommon-dev librsvg2-bin python3
)

# Testing on top of that (scripts/test.sh), by purpose.
velmora_test_packages=(
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev valgrind gdb procps
  # live tests: X servers, window managers, and tools that drive and read windows
  xvfb xauth openbox xfwm4 dbus-daemon icewm fluxbox twm
  wmctrl xdotool x11-utils x11-xserver-utils imagemagick
  # live tests on Wayland: the compositors nested in Xvfb (GNOME's mutter, KDE's KWin with its
  # Breeze decorations, sway with swaybg for KWin's background, weston, cage); the window is tried
  # with libdecor's plugin and without it
  weston sway swaybg grim mutter kwin-wayland kwin-style-breeze cage libdecor-0-plugin-1-cairo
  # the Debian package and its checks
  dpkg-dev file desktop-file-utils appstream lintian
)

# The Windows build: the cross compiler (posix threads) and its resource compiler, GoogleTest's
# sources to build with it, the icon tools, the installer maker, and Wine with an X server and a
# window manager to run what it makes.
velmora_windows_packages=(
  cmake make python3 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest
  librsvg2-bin icoutils nsis unzip wine64 xvfb xauth openbox wmctrl xdotool x11-utils imagemagick
)

# The web build: Emscripten (with its clang, lld and binaryen), GoogleTest's sources to build with
# it, Node to run the tests and Emscripten's own tools, the icon renderer and zip for the site.
velmora_web_packages=(
  cmake make python3 emscripten nodejs googletest librsvg2-bin
)

# Testing the web page on top of the web build: the browsers the live tests drive (headless
# Chromium over its DevTools protocol, Firefox ESR over WebDriver BiDi) and ImageMagick to read
# their screenshots. The driver is Python's standard library; nothing comes from npm.
velmora_web_test_packages=(
  python3 chromium firefox-esr imagemagick
)

# Installs those of the packages named that are not installed yet:
#   velmora_install_missing "${velmora_run_packages[@]}"
velmora_install_missing() {
  local missing=()
  for package in "$@"; do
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
