"""A throw-away X desktop for tests: Xvfb with openbox, and the looks at a program's window the
tests need (geometry, frame, properties, pixels). Every wait has a deadline."""

import os
import re
import subprocess
import time

DEADLINE = 30.0


def wait_for(what, probe, timeout=DEADLINE):
    """Polls `probe` until it returns something true and returns that; fails after `timeout`."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.05)


class Desktop:
    """Xvfb of `size` with openbox; `resources` (X resource lines) are merged before the window
    manager starts, as a session would."""

    def __init__(self, size=(1280, 1024), resources=None):
        self.size = size
        self.resources = resources
        self.env = dict(os.environ)
        self._children = []

    def __enter__(self):
        read_end, write_end = os.pipe()
        width, height = self.size
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._children.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        for name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
            self.env.pop(name, None)
        if self.resources:
            self.run(["xrdb", "-nocpp", "-merge"], input=self.resources)
        self._children.append(subprocess.Popen(
            ["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("openbox", lambda: "window id #" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))
        return self

    def __exit__(self, *exc):
        for child in reversed(self._children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self._children.clear()

    def run(self, argv, input=None, check=True):
        result = subprocess.run(argv, env=self.env, input=input, capture_output=True, text=True,
                                check=False)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def start(self, argv):
        return subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def window_of(self, process):
        """The visible top-level window of `process`, once it is framed by the window manager."""
        def probe():
            if process.poll() is not None:
                _, err = process.communicate()
                raise AssertionError(f"exited with {process.returncode} before showing a window: "
                                     f"{err.strip()}")
            ids = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                           check=False).split()
            return ids[0] if ids and self.frame_extents(ids[0]) else None
        return wait_for("the program's window", probe)

    def geometry(self, window):
        """(x, y, width, height) of the client area, on the screen."""
        info = self.run(["xwininfo", "-id", window])
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame; None before it says."""
        out = self.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], check=False)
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
                             capture_output=True, check=True).stdout
        if len(raw) != width * height * 3:
            raise AssertionError(f"grabbed {len(raw)} bytes for a {width}x{height} window")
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
        try:
            return process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError("the program did not end after its window was closed")


class Image:
    """Pixels as 8-bit RGB triples, rows top down."""

    def __init__(self, width, height, raw):
        self.width, self.height, self.raw = width, height, raw

    def where(self, rgb):
        """The set of (x, y) whose pixel is `rgb`."""
        want = bytes(rgb)
        return {((i // 3) % self.width, (i // 3) // self.width)
                for i in range(0, len(self.raw), 3) if self.raw[i:i + 3] == want}
