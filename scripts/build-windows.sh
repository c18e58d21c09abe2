#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows: velmora.exe, the zip and the installer, under
# build/windows/. Installs what is missing first.
# Usage: scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
velmora_install_missing "${velmora_windows_packages[@]}"

dir=build/windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_TESTS=OFF -DVELMORA_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" --target velmora -j"$(nproc)"
(cd "$dir" && cpack -G "ZIP;NSIS" >/dev/null)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
echo "Built:"
for file in velmora.exe "velmora-$version-win64.zip" "velmora-$version-win64.exe"; do
  [ -f "$dir/$file" ] || { echo "missing: $dir/$file" >&2; exit 1; }
  echo "  $PWD/$dir/$file"
done
