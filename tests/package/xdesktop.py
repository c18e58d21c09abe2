"""A throw-away X desktop for the package and HiDPI tests: Xvfb with openbox, started and waited
for as the live tests do (livelib), and the looks at a program's window these tests need
(geometry, frame, properties, pixels). Every wait has a deadline; every process ends with the
desktop."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "live"))
from livelib import (EXIT_DEADLINE, START_DEADLINE, LiveTestFailure, Session,  # noqa: E402
                     check, wait_exit, wait_for, x_env)


class Desktop(Session):
    """Xvfb of `size` with openbox; `resources` (X resource lines) are merged before the window
    manager starts, as a session would."""

    def __init__(self, size=(1280, 1024), resources=None):
        super().__init__()
        self.size = size
        self.resources = resources
        self.env = None

    def __enter__(self):
        super().__enter__()
        try:
            self.env = x_env(self.start_xvfb(self.size))
            if self.resources:
                self.run(["xrdb", "-nocpp", "-merge"], input=self.resources)
            self.start_openbox(self.env["DISPLAY"], env=self.env)
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def run(self, argv, input=None, check_status=True):
        result = subprocess.run(argv, env=self.env, input=input, capture_output=True, text=True,
                                timeout=60, check=False)
        check(not check_status or result.returncode == 0,
              f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def launch(self, argv):
        """Starts a program on the desktop; what it writes to stderr is in its `err_path`."""
        err_path = os.path.join(self.tmp, "program.err")
        process = self.start("program", argv, env=self.env, stderr_path=err_path)
        process.err_path = err_path
        self.logs.append(("program stderr", err_path))
        return process

    def window_of(self, process):
        """The visible top-level window of `process`, once it is framed by the window manager."""
        def probe():
            check(process.poll() is None,
                  f"exited with {process.returncode} before showing a window: "
                  f"{errors(process)}")
            ids = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                           check_status=False).split()
            return ids[0] if ids and self.frame_extents(ids[0]) else None
        return wait_for(probe, START_DEADLINE, "the program's window")

    def geometry(self, window):
        """(x, y, width, height) of the client area, on the screen."""
        info = self.run(["xwininfo", "-id", window])
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame; None before it says."""
        out = self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], check_status=False)
        found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in found.groups()) if found else None

    def cardinals(self, window, prop):
        """A 32-bit property as a list of unsigned numbers."""
        out = self.run(["xprop", "-id", window, "-notype", "-f", prop, "32c", prop])
        return [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]

    def client_pixels(self, window):
        """The client area's pixels."""
        _, _, width, height = self.geometry(window)
        raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=self.env,
                             capture_output=True, check=True, timeout=60).stdout
        check(len(raw) == width * height * 3,
              f"grabbed {len(raw)} bytes for a {width}x{height} window")
        return Image(width, height, raw)

    def screenshot(self, window, path):
        """Saves the window with its frame, as a user sees it, to `path`."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        crop = f"{width + left + right}x{height + top + bottom}+{x - left}+{y - top}"
        self.run(["import", "-window", "root", "-crop", crop, "+repage", path])

    def close(self, window, process):
        """Closes the window as its close button does and returns the program's exit status."""
        self.run(["wmctrl", "-i", "-c", window])
        return wait_exit(process, EXIT_DEADLINE)


def errors(process):
    """What the program has written to stderr so far."""
    with open(process.err_path, errors="replace") as err:
        return err.read().strip()


class Image:
    """Pixels as 8-bit RGB triples, rows top down."""

    def __init__(self, width, height, raw):
        self.width, self.height, self.raw = width, height, raw

    def where(self, rgb):
        """The set of (x, y) whose pixel is `rgb`."""
        want = bytes(rgb)
        return {((i // 3) % self.width, (i // 3) // self.width)
                for i in range(0, len(self.raw), 3) if self.raw[i:i + 3] == want}
