#!/usr/bin/env bash
# Builds Velmora for the web with Emscripten: the site under build/web/site/ (the page, the
# program's script, WebAssembly module and worker, the service worker, the icons and the web app
# manifest) and build/web/velmora-1.0.0-web.zip, and nothing else (`scripts/test.sh web` builds
# and runs the tests). Installs what is missing first, then prints the size a browser downloads,
# compressed.
# Usage: scripts/build-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
velmora_install_missing "${velmora_web_packages[@]}"

# Debian's emcc runs its JavaScript tools with whichever node comes first on PATH; they need
# Debian's own modules (acorn).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

dir=build/web
emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target velmora_site -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
site="$dir/site"
for file in index.html page.js velmora.css velmora.js velmora.wasm velmora.worker.js sw.js \
  manifest.webmanifest velmora.svg velmora-32.png velmora-maskable-512.png README.txt; do
  [ -f "$site/$file" ] || { echo "missing: $site/$file" >&2; exit 1; }
done
zip="$dir/velmora-$version-web.zip"
[ -f "$zip" ] || { echo "missing: $zip" >&2; exit 1; }

# What opening the page downloads (everything but the home-screen icons), as a server would send
# it compressed: gzip and brotli at their highest levels, measured with Node's zlib.
echo "Built:"
echo "  $PWD/$site/"
echo "  $PWD/$zip"
(cd "$site" && node -e '
  const fs = require("fs"), zlib = require("zlib");
  const files = process.argv.slice(1);
  let raw = 0, gzip = 0, brotli = 0;
  for (const file of files) {
    const data = fs.readFileSync(file);
    raw += data.length;
    gzip += zlib.gzipSync(data, {level: 9}).length;
    brotli += zlib.brotliCompressSync(data, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11}}).length;
  }
  console.log(`Download on opening: ${raw} bytes, ${gzip} with gzip, ${brotli} with brotli`);
' index.html page.js velmora.css velmora.js velmora.wasm velmora.worker.js sw.js \
  manifest.webmanifest velmora.svg velmora-32.png)
