#!/usr/bin/env bash
# Serves the built web page (build/web/site, from scripts/build-web.sh) on this machine only, with
# the two headers that make the page cross-origin isolated, which its threads need. Prints the
# address to open, then serves until interrupted.
#
# Usage: scripts/serve-web.sh [--port N] [--without-isolation] [SITE]
#   --port N             the port (default: a free one)
#   --without-isolation  leave the two headers out, as a static host that cannot set them would;
#                        the page's service worker must then make it isolated
#   SITE                 the folder to serve (default: build/web/site in this repository)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

port=0
headers=1
# A folder given is read from where the command is given, as any command reads its arguments.
site=$repo/build/web/site
while [ $# -gt 0 ]; do
  case "$1" in
    --port)
      port="${2:-}"
      if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -gt 65535 ]; then
        echo "serve-web: --port needs a number from 0 to 65535" >&2
        exit 2
      fi
      shift 2 ;;
    --without-isolation) headers=0; shift ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "serve-web: unknown option $1" >&2; exit 2 ;;
    *) site="$1"; shift ;;
  esac
done
if [ ! -f "$site/index.html" ]; then
  echo "serve-web: no page in $site; build it first with scripts/build-web.sh" >&2
  exit 1
fi

exec python3 -u - "$site" "$port" "$headers" <<'PYTHON'
import http.server
import os
import sys

site = os.path.realpath(sys.argv[1])
port = int(sys.argv[2])
isolate = sys.argv[3] == "1"


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        ".html": "text/html; charset=utf-8",
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
        ".json": "application/json",
        ".svg": "image/svg+xml",
        ".png": "image/png",
        ".ico": "image/x-icon",
        ".css": "text/css",
        ".zip": "application/zip",
        "": "application/octet-stream",
    }

    # The index files the base class looks for in a folder, in its order.
    indexes = ("index.html", "index.htm")

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=site, **kwargs)

    def send_head(self):
        # The base class already drops ".." and absolute parts; a symbolic link inside the
        # site could still point out of it, so the file it will open, a folder's index file
        # included, must resolve to a place inside.
        path = self.translate_path(self.path)
        # No file's name holds a NUL, which the calls below refuse with an error of their own.
        if "\0" in path:
            self.send_error(400, "Bad request")
            return None
        if os.path.isdir(path):
            path = next((index for index in (os.path.join(path, name) for name in self.indexes)
                         if os.path.isfile(index)), path)
        resolved = os.path.realpath(path)
        if resolved != site and not resolved.startswith(site + os.sep):
            self.send_error(404, "Not found")
            return None
        return super().send_head()

    def list_directory(self, path):
        self.send_error(404, "Not found")
        return None

    def end_headers(self):
        if isolate:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        # A rebuilt page shows at the next load.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A request that fails on its own (a visitor gone half way) ends its connection alone,
        # with no traceback: this server's output is its address.
        pass


try:
    server = Server(("127.0.0.1", port), Handler)
except OSError as error:
    sys.exit(f"serve-web: cannot listen on 127.0.0.1:{port}: {error.strerror}")
what = "" if isolate else " (without the isolation headers)"
print(f"Serving {sys.argv[1]}{what} at http://127.0.0.1:{server.server_port}/", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PYTHON
