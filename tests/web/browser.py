"""Drives real browsers for the page's live tests and the web benchmark, with Python's standard
library only: Debian's Chromium over its DevTools protocol and Debian's Firefox ESR over WebDriver
BiDi, both through a small WebSocket client; the page served by scripts/serve-web.sh.

Every process is started by a livelib Session, in its own process group, and ended with it.
"""

import base64
import collections
import hashlib
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
from livelib import Image, LiveTestFailure, check, wait_for  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# A cold start on a loaded two-core machine, a sanitizer-free browser all the same.
BROWSER_DEADLINE = 30.0
CALL_DEADLINE = 30.0


class WebSocket:
    """The client side of RFC 6455: text messages, masked frames, no extensions."""

    def __init__(self, url, deadline=BROWSER_DEADLINE):
        parts = urllib.parse.urlsplit(url)
        check(parts.scheme == "ws", f"not a ws:// address: {url}")
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=deadline)
        key = base64.b64encode(os.urandom(16)).decode()
        path = parts.path + (f"?{parts.query}" if parts.query else "")
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.buffer = bytearray()
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            check(chunk, f"{url} closed during the handshake")
            self.buffer += chunk
        head, _, rest = bytes(self.buffer).partition(b"\r\n\r\n")
        self.buffer = bytearray(rest)
        status = head.split(b"\r\n")[0]
        check(b" 101 " in status + b" ", f"{url} refused the WebSocket: {status!r}")
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        check(accept in head, f"{url} answered the handshake with a wrong key")

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def _send_frame(self, opcode, payload):
        header = bytearray([0x80 | opcode])
        if len(payload) < 126:
            header.append(0x80 | len(payload))
        elif len(payload) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if len(payload) < 256 \
            else (int.from_bytes(payload, "big") ^ int.from_bytes(
                (mask * (len(payload) // 4 + 1))[:len(payload)], "big")).to_bytes(
                    len(payload), "big")
        self.sock.sendall(bytes(header) + mask + masked)

    def _read(self, count, end):
        while len(self.buffer) < count:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                raise TimeoutError
            chunk = self.sock.recv(1 << 20)
            check(chunk, "the browser closed its DevTools connection")
            self.buffer += chunk
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def receive(self, timeout):
        """The next text message, or None after `timeout` seconds."""
        end = time.monotonic() + timeout
        message = bytearray()
        try:
            while True:
                first, second = self._read(2, end)
                opcode, length = first & 0x0F, second & 0x7F
                if length == 126:
                    length = struct.unpack(">H", self._read(2, end))[0]
                elif length == 127:
                    length = struct.unpack(">Q", self._read(8, end))[0]
                payload = self._read(length, end)  # a server never masks
                if opcode == 0x9:
                    self._send_frame(0xA, payload)
                elif opcode == 0x8:
                    raise LiveTestFailure("the browser closed its DevTools connection")
                elif opcode in (0x0, 0x1, 0x2):
                    message += payload
                    if first & 0x80:
                        return message.decode()
        except TimeoutError:
            check(not message, "a message stopped arriving half way")
            return None

    def close(self):
        try:
            self._send_frame(0x8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


class Rpc:
    """Numbered commands and their answers over one WebSocket, with the events that arrive
    meanwhile kept in order; the same shape serves the DevTools protocol and WebDriver BiDi."""

    def __init__(self, url):
        self.ws = WebSocket(url)
        self.next_id = 0
        self.events = collections.deque()

    def call(self, method, params=None, deadline=CALL_DEADLINE):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params or {}}))
        end = time.monotonic() + deadline
        while True:
            text = self.ws.receive(max(0.0, end - time.monotonic()))
            check(text is not None, f"no answer to {method} within {deadline:.0f} s")
            message = json.loads(text)
            if message.get("id") == ident:
                if "error" in message:
                    error = message["error"]
                    detail = error.get("message", error) if isinstance(error, dict) else \
                        f"{error}: {message.get('message', '')}"
                    raise LiveTestFailure(f"{method} failed: {detail}")
                return message.get("result", {})
            if "method" in message:
                message["received"] = time.monotonic()
                self.events.append(message)

    def event(self, method, deadline, matches=lambda params: True):
        """Waits for an event named `method` whose params satisfy `matches`; returns its params."""
        end = time.monotonic() + deadline
        while True:
            for message in list(self.events):
                if message["method"] == method and matches(message.get("params", {})):
                    self.events.remove(message)
                    return message.get("params", {})
            text = self.ws.receive(max(0.0, end - time.monotonic()))
            if text is None:
                raise LiveTestFailure(f"no {method} event within {deadline:.0f} s")
            message = json.loads(text)
            if "method" in message:
                message["received"] = time.monotonic()
                self.events.append(message)

    def close(self):
        self.ws.close()


def png_image(data):
    """An RGB livelib Image of PNG bytes (through ImageMagick, as the other live tests read
    their screenshots)."""
    done = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=data,
                          capture_output=True, timeout=60)
    check(done.returncode == 0 and done.stdout.startswith(b"P6"),
          f"cannot read a screenshot: {done.stderr.decode(errors='replace')[-500:]}")
    return Image.from_ppm(done.stdout)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """scripts/serve-web.sh serving `site`, with the isolation headers or without them; on
    `port` when given; started from the folder `cwd` when given (`site` then as it is)."""

    def __init__(self, session, site, isolation=True, port=None, cwd=None):
        argv = [os.path.join(REPO, "scripts", "serve-web.sh"),
                site if cwd else os.path.abspath(site)]
        if not isolation:
            argv.insert(1, "--without-isolation")
        if port:
            argv[1:1] = ["--port", str(port)]
        if cwd:
            argv = ["env", "-C", cwd, *argv]
        name = "server" if isolation else "server-without-isolation"
        # Its errors apart from the address it prints: a request must never put any there.
        self.stderr_path = os.path.join(session.tmp, f"{name}-{len(session.processes)}.stderr")
        self.proc = session.start(name, argv, stderr_path=self.stderr_path)
        session.logs.append((f"{name} stderr", self.stderr_path))
        log = next(path for logged, path in session.logs if logged == name)

        def address():
            check(self.proc.poll() is None, f"serve-web.sh exited with {self.proc.returncode}")
            with open(log) as out:
                found = re.search(r"http://127\.0\.0\.1:\d+/", out.read())
            return found and found.group(0)
        self.url = wait_for(address, BROWSER_DEADLINE, "serve-web.sh to print its address")

    @property
    def port(self):
        return int(self.url.rstrip("/").rsplit(":", 1)[1])

    def stop(self):
        """Ends the server (the port is free again once this returns)."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)

    def errors(self):
        """What the server wrote to its stderr so far."""
        with open(self.stderr_path, errors="replace") as err:
            return err.read()

    def headers(self, path=""):
        """The response's headers (names in any case)."""
        with urllib.request.urlopen(self.url + path, timeout=10) as response:
            return response.headers

    def status(self, path):
        """The HTTP status for a path sent as it is, unnormalised."""
        host, port = self.url[len("http://"):].strip("/").split(":")
        with socket.create_connection((host, int(port)), timeout=10) as sock:
            target = path if path.startswith("/") else "/" + path
            sock.sendall(f"GET {target} HTTP/1.0\r\nHost: {host}\r\n\r\n".encode())
            reply = sock.makefile("rb").readline().split()
        return int(reply[1]) if len(reply) > 1 else None


class FaultyHost:
    """A host on `port` that fails a visitor in one way, in this process: "stalls" accepts
    connections and never answers; "500" answers 500 to everything; "404 velmora.wasm" serves
    `site` (with the isolation headers when `isolation`) but answers 404 for the module."""

    def __init__(self, port, fault, site=None, isolation=True):
        import http.server
        import threading
        self.fault = fault
        self.held = []
        if fault == "stalls":
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind(("127.0.0.1", port))
            self.sock.listen(64)

            def hold():
                while True:
                    try:
                        self.held.append(self.sock.accept()[0])
                    except OSError:
                        return
            threading.Thread(target=hold, daemon=True).start()
            return

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {".js": "text/javascript", ".wasm": "application/wasm",
                              ".html": "text/html", ".css": "text/css"}

            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=site, **kwargs)

            def send_head(self):
                if fault == "500" or (fault == "404 velmora.wasm" and
                                      self.path.split("?")[0].endswith("/velmora.wasm")):
                    self.send_error(500 if fault == "500" else 404)
                    return None
                return super().send_head()

            def end_headers(self):
                if isolation:
                    self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                    self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                self.send_header("Cache-Control", "no-cache")
                super().end_headers()

            def log_message(self, format, *args):
                pass

        class Quiet(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass
        self.server = Quiet(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        if self.fault == "stalls":
            try:
                self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
            except OSError:
                pass
            self.sock.close()
            for held in self.held:
                held.close()
        else:
            self.server.shutdown()
            self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


CHROMIUM_FLAGS = [
    "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-default-apps",
    "--disable-extensions", "--mute-audio", "--password-store=basic", "--use-mock-keychain",
    "--window-size=1024,768",
]

# key name: (DOM key, DOM code, Windows virtual key code)
KEYS = {
    "Left": ("ArrowLeft", "ArrowLeft", 37), "Right": ("ArrowRight", "ArrowRight", 39),
    "Up": ("ArrowUp", "ArrowUp", 38), "Down": ("ArrowDown", "ArrowDown", 40),
    "Escape": ("Escape", "Escape", 27), "Tab": ("Tab", "Tab", 9), "a": ("a", "KeyA", 65),
}
SHIFT = 8


class Chromium:
    """Debian's Chromium, headless, with a fresh profile, listening for DevTools on a port of
    its own choosing."""

    def __init__(self, session, scale=None, extra=()):
        self.profile = profile = os.path.join(session.tmp, f"chromium-{len(session.processes)}")
        os.mkdir(profile)
        argv = ["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                "--remote-debugging-port=0", *extra]
        if scale:
            argv.append(f"--force-device-scale-factor={scale}")
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.proc = session.start("chromium", [*argv, "about:blank"])
        active = os.path.join(profile, "DevToolsActivePort")

        def port():
            check(self.proc.poll() is None, f"chromium exited with {self.proc.returncode}")
            try:
                with open(active) as f:
                    lines = f.read().split()
            except FileNotFoundError:
                return None
            return int(lines[0]) if len(lines) == 2 else None
        self.port = wait_for(port, BROWSER_DEADLINE, "chromium's DevTools port")
        self.pages = []
        session.closers.append(self.close)

    def _json(self, path, method="GET"):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/json{path}",
                                         method=method)
        with urllib.request.urlopen(request, timeout=BROWSER_DEADLINE) as response:
            return json.load(response)

    def page(self, url=None):
        """The first tab, or a new tab when one is taken already; at `url` when given."""
        targets = [t for t in self._json("/list") if t["type"] == "page"]
        taken = {p.target_id for p in self.pages}
        free = [t for t in targets if t["id"] not in taken]
        target = free[0] if free else self._json("/new?about:blank", method="PUT")
        page = Page(self, target)
        self.pages.append(page)
        if url:
            page.open(url)
        return page

    def close_page(self, page):
        """Closes the tab, and waits until it is gone."""
        page.rpc.close()
        self.pages.remove(page)
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/close/{page.target_id}",
                                    timeout=BROWSER_DEADLINE):
            pass
        wait_for(lambda: all(t["id"] != page.target_id for t in self._json("/list")),
                 BROWSER_DEADLINE, "the tab to close")

    def attach(self, target_id):
        """A Page for the tab with this target id."""
        target = next(t for t in self._json("/list") if t["id"] == target_id)
        page = Page(self, target)
        self.pages.append(page)
        return page

    def close(self):
        for page in self.pages:
            page.rpc.close()
        self.pages = []


class Page:
    """One tab over the DevTools protocol."""

    def __init__(self, browser, target):
        self.browser = browser
        self.target_id = target["id"]
        self.rpc = Rpc(target["webSocketDebuggerUrl"])
        self.call("Page.enable")
        self.call("Runtime.enable")

    def call(self, method, deadline=CALL_DEADLINE, **params):
        return self.rpc.call(method, params, deadline)

    def open(self, url):
        self.rpc.events.clear()
        result = self.call("Page.navigate", url=url)
        check("errorText" not in result, f"cannot open {url}: {result.get('errorText')}")
        self.rpc.event("Page.loadEventFired", BROWSER_DEADLINE)

    def evaluate(self, expression, deadline=CALL_DEADLINE):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", deadline, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise LiveTestFailure(f"script failed in the page: {text}\n{expression}")
        return result["result"].get("value")

    def state(self):
        return self.evaluate("document.body ? document.body.dataset.state || '' : ''")

    def wait_state(self, wanted, deadline=BROWSER_DEADLINE):
        """Waits until the page's state is `wanted`; a page that settles on another state
        instead fails at once with what it says."""
        # Only "loading" leads to "running", only "running" to "ended"; "failed" is final.
        final = {"running": ("ended", "failed"), "ended": ("failed",),
                 "failed": ("running", "ended")}.get(wanted, ())

        def probe():
            state = self.state()
            if state in final:
                message = self.evaluate(
                    "(document.getElementById('message') || {}).textContent || ''")
                raise LiveTestFailure(f"the page is {state!r}, not {wanted!r}: {message!r}")
            return state == wanted
        try:
            wait_for(probe, deadline, f"the page to be {wanted}", interval=0.05)
        except LiveTestFailure as failure:
            raise LiveTestFailure(f"{failure} (it is {self.state()!r}; "
                                  f"console: {self.console()})") from None

    def console(self):
        lines = [" ".join(str(a.get("value", a.get("description", ""))) for a in
                          e["params"].get("args", []))
                 for e in self.rpc.events if e["method"] == "Runtime.consoleAPICalled"]
        lines += [e["params"]["exceptionDetails"].get("exception", {}).get("description", "")
                  for e in self.rpc.events if e["method"] == "Runtime.exceptionThrown"]
        return lines[-10:] or "nothing"

    def key(self, name, modifiers=0, down=True, up=True):
        """Presses and releases a key (or only one of the two)."""
        key, code, vk = KEYS[name]
        common = dict(key=key, code=code, windowsVirtualKeyCode=vk, nativeVirtualKeyCode=vk,
                      modifiers=modifiers)
        if down:
            self.call("Input.dispatchKeyEvent", type="rawKeyDown", **common)
        if up:
            self.call("Input.dispatchKeyEvent", type="keyUp", **common)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)

    def rect(self, selector):
        """The bounding client rect (CSS pixels) of the first element matching `selector`."""
        return self.evaluate(f"""(() => {{
            const e = document.querySelector({json.dumps(selector)});
            if (!e) return null;
            const r = e.getBoundingClientRect();
            return {{left: r.left, top: r.top, width: r.width, height: r.height}};
        }})()""")

    def screenshot(self, clip=None):
        """What the tab shows, in device pixels; `clip` (left, top, width, height) in CSS
        pixels."""
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(zip(("x", "y", "width", "height"), clip), scale=1)
        data = self.call("Page.captureScreenshot", **params)["data"]
        return png_image(base64.b64decode(data))


class Firefox:
    """Debian's Firefox ESR, headless, with a fresh profile, driven over WebDriver BiDi."""

    def __init__(self, session):
        profile = os.path.join(session.tmp, "firefox-profile")
        os.mkdir(profile)
        # No first-run pages, updates or reports: the network is closed and the run is short.
        prefs = {
            "browser.shell.checkDefaultBrowser": False,
            "browser.startup.homepage_override.mstone": "ignore",
            "browser.startup.page": 0,
            "app.update.enabled": False, "app.update.auto": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "network.captive-portal-service.enabled": False,
            "network.connectivity-service.enabled": False,
            "browser.safebrowsing.update.enabled": False,
            "extensions.update.enabled": False,
        }
        with open(os.path.join(profile, "user.js"), "w") as user:
            for name, value in prefs.items():
                user.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["MOZ_HEADLESS"] = "1"
        self.proc = session.start("firefox", ["firefox-esr", "--headless", "--no-remote",
                                              "--profile", profile,
                                              f"--remote-debugging-port={port}", "about:blank"],
                                  env=env)
        log = session.logs[-1][1]

        def listening():
            check(self.proc.poll() is None, f"firefox exited with {self.proc.returncode}")
            with open(log, errors="replace") as out:
                return "WebDriver BiDi listening on" in out.read()
        wait_for(listening, BROWSER_DEADLINE * 2, "firefox to listen for WebDriver BiDi")
        self.rpc = Rpc(f"ws://127.0.0.1:{port}/session")
        session.closers.append(self.close)
        self.rpc.call("session.new", {"capabilities": {}})
        contexts = self.rpc.call("browsingContext.getTree", {})["contexts"]
        check(contexts, "firefox has no tab")
        self.context = contexts[0]["context"]

    def open(self, url):
        self.rpc.call("browsingContext.navigate",
                      {"context": self.context, "url": url, "wait": "complete"},
                      BROWSER_DEADLINE)

    def evaluate(self, expression):
        result = self.rpc.call("script.evaluate", {
            "expression": f"JSON.stringify({expression})", "target": {"context": self.context},
            "awaitPromise": True, "resultOwnership": "none"})
        if result.get("type") == "exception":
            raise LiveTestFailure(f"script failed in the page: "
                                  f"{result['exceptionDetails'].get('text')}\n{expression}")
        value = result["result"].get("value")
        return json.loads(value) if isinstance(value, str) else None

    def screenshot(self):
        data = self.rpc.call("browsingContext.captureScreenshot",
                             {"context": self.context})["data"]
        return png_image(base64.b64decode(data))

    def close(self):
        try:
            self.rpc.call("session.end", {}, 5)
        except (LiveTestFailure, OSError):
            pass
        self.rpc.close()
