#!/usr/bin/env python3
"""The real program under hostile environments: every variable and X resource it or its
libraries read ends either in its window at the designed size with nothing on stderr, or in
exactly one `velmora: ...` line and status 1. Never a signal, a hang, or a library's words.

One private Xvfb that checks authorization (so XAUTHORITY matters), no window manager.

usage: environment_test.py {runs|fails} VELMORA
  runs   environments that must still give the window
  fails  environments that must give one line
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

from livelib import (CLIENT, START_DEADLINE, LiveTestFailure, Session, check, find_window, main, run,
                     sanitizer_report, wait_exit)

HERE = os.path.dirname(os.path.abspath(__file__))
HUGE = "9" * 100000


def write_cookie(path):
    """An authority file whose one cookie holds for every display (family 0xffff, no number),
    so it can be written before Xvfb picks its display number."""
    cookie = os.urandom(16)

    def counted(data):
        return struct.pack(">H", len(data)) + data

    with open(path, "wb") as out:
        out.write(struct.pack(">H", 0xFFFF) + counted(b"") + counted(b"") +
                  counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie))


class Desk:
    def __init__(self, session, exe):
        self.session = session
        self.exe = exe
        self.cookie = os.path.join(session.tmp, "cookie")
        write_cookie(self.cookie)
        # The helpers' own X clients (xdotool, xwininfo, xrdb) use it too.
        os.environ["XAUTHORITY"] = self.cookie
        self.display = session.start_xvfb(args=("-auth", self.cookie))
        self.runtime = os.path.join(session.tmp, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.not_a_dir = os.path.join(session.tmp, "file")
        open(self.not_a_dir, "w").close()
        self.starts = 0
        self.silent = self.silent_server()
        # A session bus whose daemon is stopped, or a compositor that hangs: connections are
        # taken, nothing is said.
        self.silent_bus_path = os.path.join(session.tmp, "bus")
        self.silent_bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.silent_bus.bind(self.silent_bus_path)
        self.silent_bus.listen(8)

    def silent_server(self):
        """A TCP port for an X display that takes connections and never answers, as a host
        behind a dead tunnel does; its display name is kept in silent_display."""
        for number in range(200, 400):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                listener.bind(("127.0.0.1", 6000 + number))
            except OSError:
                listener.close()
                continue
            listener.listen(8)
            self.silent_display = f"127.0.0.1:{number}"
            return listener
        raise LiveTestFailure("no free port for a silent X display")

    def env(self, changes):
        """A plain desktop session's environment with `changes` (None removes a variable)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER")}
        env.update(DISPLAY=self.display, XAUTHORITY=self.cookie, XDG_RUNTIME_DIR=self.runtime)
        env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") + " suppressions=" +
                               os.path.join(HERE, "dbus-tsan.supp")).strip()
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def resources(self, text):
        done = subprocess.run(["xrdb", "-nocpp", "-load", "-"], input=text.encode(),
                              env=self.env({}), capture_output=True, timeout=30)
        check(done.returncode == 0, f"xrdb failed: {done.stderr.decode(errors='replace')}")

    def start(self, changes):
        """Starts the program; returns ('window', proc, id) or ('exit', proc, status)."""
        self.starts += 1
        err = os.path.join(self.session.tmp, f"velmora-{self.starts}.err")
        proc = self.session.start(f"velmora-{self.starts}", [self.exe], env=self.env(changes),
                                  stderr_path=err)
        proc.err_path = err
        end = time.monotonic() + START_DEADLINE
        while time.monotonic() < end:
            if proc.poll() is not None:
                return "exit", proc, proc.returncode
            window = find_window(self.display, proc.pid)
            if window:
                return "window", proc, window
            time.sleep(0.05)
        raise LiveTestFailure(f"neither a window nor an exit within {START_DEADLINE:.0f} s")


def stderr_lines(proc):
    with open(proc.err_path, errors="replace") as err:
        return [line for line in err.read().splitlines() if line.strip()]


def client_size(display, window):
    info = run(display, "xwininfo", "-id", str(window))
    size = re.findall(r"^\s*(?:Width|Height):\s*(\d+)", info, re.M)
    return tuple(int(n) for n in size) if len(size) == 2 else None


# (what, variables changed, Xft.dpi or None)
RUNS = [
    ("a plain session", {}, None),
    ("Wayland named but unusable, X11 tried first", {"WAYLAND_DISPLAY": "garbage",
                                                    "XDG_RUNTIME_DIR": None}, None),
    ("XDG_RUNTIME_DIR not a directory", {"XDG_RUNTIME_DIR": "NOT_A_DIR"}, None),
    ("no HOME, garbage locale, a huge class name",
     {"HOME": None, "LANG": "xx_YY.garbage", "LC_ALL": "\x01zz", "SDL_VIDEO_X11_WMCLASS": "x" * 100000},
     None),
    ("Xft.dpi 1", {}, "1"),
    ("Xft.dpi 3", {}, "3"),
    ("Xft.dpi 1e308", {}, "1e308"),
    ("Xft.dpi nan", {}, "nan"),
    ("Xft.dpi huge", {}, HUGE),
    # The X11 window asks nothing of D-Bus: a bus that never answers holds nothing up.
    ("a session bus that never answers", {"DBUS_SESSION_BUS_ADDRESS": "SILENT_BUS"}, None),
]

# (what, variables changed, what the line must say)
FAILS = [
    ("no display and no runtime directory",
     {"DISPLAY": None, "XDG_RUNTIME_DIR": None}, "DISPLAY"),
    ("a display nobody serves", {"DISPLAY": ":65531"}, 'cannot open display ":65531"'),
    ("a display name with control characters", {"DISPLAY": ":4\n2\x1b[31m"}, "cannot open display"),
    ("a very long display name", {"DISPLAY": ":" + HUGE}, "cannot open display"),
    ("a host that cannot be reached", {"DISPLAY": "nosuchhost.invalid:0"}, "cannot open display"),
    ("a server that never answers", {"DISPLAY": "SILENT"}, "no answer"),
    ("a Wayland compositor that never answers",
     {"DISPLAY": None, "WAYLAND_DISPLAY": "SILENT_SOCKET"}, "no answer from the Wayland compositor"),
    ("no authority file", {"XAUTHORITY": "/nonexistent/velmora"}, "refused"),
    ("an authority file that is a directory", {"XAUTHORITY": "/"}, "refused"),
    ("a Wayland name without a runtime directory",
     {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-1", "XDG_RUNTIME_DIR": None},
     "XDG_RUNTIME_DIR"),
    ("a Wayland path that is no socket", {"DISPLAY": None, "WAYLAND_DISPLAY": "NOT_A_DIR"},
     "Wayland display"),
    ("WAYLAND_SOCKET naming stdout", {"DISPLAY": None, "WAYLAND_SOCKET": "1"}, "WAYLAND_SOCKET"),
    ("Wayland asked for where there is none", {"SDL_VIDEODRIVER": "wayland"}, "Wayland display"),
    ("a video driver that does not exist", {"SDL_VIDEODRIVER": "garbage"}, "garbage"),
]


def resolve(desk, changes):
    named = {"NOT_A_DIR": desk.not_a_dir, "SILENT": desk.silent_display,
             "SILENT_BUS": "unix:path=" + desk.silent_bus_path,
             "SILENT_SOCKET": desk.silent_bus_path}
    return {k: named.get(v, v) for k, v in changes.items()}


def case_runs(exe):
    with Session() as session:
        desk = Desk(session, exe)
        for what, changes, dpi in RUNS:
            desk.resources(f"Xft.dpi: {dpi}\n" if dpi is not None else "")
            kind, proc, result = desk.start(resolve(desk, changes))
            lines = stderr_lines(proc)
            check(kind == "window", f"{what}: no window, exit status {result}, stderr {lines}")
            size = client_size(desk.display, result)
            os.kill(proc.pid, signal.SIGTERM)
            status = wait_exit(proc)
            lines = stderr_lines(proc)
            check(size == CLIENT, f"{what}: client size {size}, not {CLIENT}")
            check(status == 0 and not lines, f"{what}: status {status}, stderr {lines}")
            print(f"{what}: window {size[0]} x {size[1]}")


def case_fails(exe):
    with Session() as session:
        desk = Desk(session, exe)
        for what, changes, needed in FAILS:
            kind, proc, result = desk.start(resolve(desk, changes))
            if kind == "window":
                os.kill(proc.pid, signal.SIGTERM)
                wait_exit(proc)
            lines = stderr_lines(proc)
            report = sanitizer_report(proc)
            check(not report, f"{what}: sanitizer report:\n{report}")
            check(kind == "exit", f"{what}: a window came up")
            check(result == 1, f"{what}: exit status {result}" +
                  (" (a signal)" if result < 0 else ""))
            check(len(lines) == 1 and lines[0].startswith("velmora: ") and needed in lines[0],
                  f"{what}: expected one line with {needed!r} on stderr, got {lines}")
            print(f"{what}: {lines[0][:120]}")


CASES = {"runs": case_runs, "fails": case_fails}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
