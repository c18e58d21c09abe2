#!/usr/bin/env python3
"""Live tests of the program's real window on X11: a private Xvfb, openbox where a window
manager belongs to the case, keys through xdotool and pixels read back with ImageMagick.

usage: x11_test.py CASE VELMORA [--save-screenshot PATH]
"""

import os
import re
import signal
import sys
import time

from livelib import (BLACK, CLIENT, CLOSE_BOUND, GRAY, START_DEADLINE, WHITE, box_for, capture,
                     check, check_clean_exit, check_frames_at_once, main, mean_x, other_thread,
                     outline, run, Session, time_to_exit, wait_exit, wait_for, wait_frame,
                     wait_window, WindowManagerClose, WindowPixels, x_env)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = (1024, 768)
OPENBOX_EXTENTS = (1, 1, 20, 1)  # left, right, top, bottom
OUTER = (CLIENT[0] + 2, CLIENT[1] + 21)


def geometry(display, window):
    """(x, y, width, height) of a window's client area on the root window."""
    info = run(display, "xwininfo", "-id", str(window))
    values = {key: int(value) for key, value in
              re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", info, re.M)}
    if len(values) < 4:
        return None
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
            values["Height"])


def properties(display, window, *names):
    text = run(display, "xprop", "-notype", "-id", str(window), *names)
    return {m.group(1): m.group(2).strip() for m in re.finditer(r"^(\w+)\s*[=:]\s*(.*)$", text,
                                                                   re.M)}


def frame_extents(display, window):
    value = properties(display, window, "_NET_FRAME_EXTENTS").get("_NET_FRAME_EXTENTS", "")
    numbers = tuple(int(n) for n in re.findall(r"\d+", value))
    return numbers if len(numbers) == 4 else None


def centred(display, window, extents, outer):
    """True once the window's outer frame sits in the middle of the root window (to the
    pixel that an odd leftover allows)."""
    where = geometry(display, window)
    if not where:
        return False
    left, right, top, bottom = extents
    outer_x, outer_y = where[0] - left, where[1] - top
    return abs(2 * outer_x + outer[0] - ROOT[0]) <= 1 and abs(2 * outer_y + outer[1] - ROOT[1]) <= 1


class Desktop:
    """Xvfb with openbox (unless bare) and the program's window up and drawing."""

    def __init__(self, session, exe, window_manager=True):
        self.session = session
        self.display = session.start_xvfb(ROOT)
        if window_manager:
            session.start_openbox(self.display)
        self.outer = OUTER if window_manager else CLIENT
        self.box = box_for(self.outer)
        self.started = time.monotonic()
        self.proc = session.start_velmora(exe, x_env(self.display))
        self.window = wait_window(self.display, self.proc)
        self.first_frame = wait_frame(self.display, self.window, self.proc, self.box)

    def capture(self):
        image = capture(self.display, self.window)
        check(image is not None, "cannot read the window's pixels")
        return image

    def stars(self, image):
        return image.positions(WHITE)

    def steer(self, key="Left"):
        """Presses an arrow key and waits for the field to swing the other way, as it does in
        answer."""
        axis, sign, where = SWINGS[key]
        middle = (self.box[axis] + self.box[axis + 2]) / 2
        # The swing peaks at about a fifth of the window's extent along the axis, briefly.
        reach = 60 * CLIENT[axis] / CLIENT[0]
        run(self.display, "xdotool", "key", "--window", str(self.window), key)
        wait_for(lambda: sign * (mean(self.stars(self.capture()), axis) - middle) > reach, 10.0,
                 f"the field to swing {where} after {key}")


# An arrow key pushes the vanishing point toward the opposite edge: the axis it moves the field
# along (0: x, 1: y), which way, and where to.
SWINGS = {"Left": (0, 1, "right"), "Right": (0, -1, "left"), "Up": (1, 1, "down"),
          "Down": (1, -1, "up")}


def mean(points, axis):
    return sum(p[axis] for p in points) / len(points) if points else float("nan")


def case_window(exe):
    with Session() as session:
        desk = Desktop(session, exe)
        props = properties(desk.display, desk.window, "WM_NAME", "_NET_WM_NAME", "WM_CLASS",
                           "_NET_WM_WINDOW_TYPE", "WM_NORMAL_HINTS")
        check(props.get("WM_NAME") == '"Velmora"', f"WM_NAME {props.get('WM_NAME')}")
        check(props.get("_NET_WM_NAME") == '"Velmora"', f"_NET_WM_NAME {props.get('_NET_WM_NAME')}")
        check(props.get("WM_CLASS") == '"velmora", "velmora"', f"WM_CLASS {props.get('WM_CLASS')}")
        check(props.get("_NET_WM_WINDOW_TYPE") == "_NET_WM_WINDOW_TYPE_DIALOG",
              f"window type {props.get('_NET_WM_WINDOW_TYPE')}")

        hints = run(desk.display, "xprop", "-id", str(desk.window), "WM_NORMAL_HINTS")
        size = f"{CLIENT[0]} by {CLIENT[1]}"
        check(f"minimum size: {size}" in hints and f"maximum size: {size}" in hints,
              f"the window is not fixed at {size}:\n{hints}")

        where = geometry(desk.display, desk.window)
        check(where and where[2:] == CLIENT, f"client size {where}")
        # Colours as drawn, whatever colormap is installed.
        visual = re.search(r"Visual Class:\s*(\w+)", run(desk.display, "xwininfo", "-id",
                                                         str(desk.window)))
        check(visual and visual.group(1) == "TrueColor",
              f"visual class {visual and visual.group(1)}")
        extents = wait_for(lambda: frame_extents(desk.display, desk.window), START_DEADLINE,
                           "openbox's frame extents")
        check(extents == OPENBOX_EXTENTS, f"frame extents {extents}")
        wait_for(lambda: centred(desk.display, desk.window, extents, OUTER), START_DEADLINE,
                 f"the outer frame to be centred (client at {geometry(desk.display, desk.window)})")


def case_screenshot(exe, *options):
    save = options[1] if len(options) == 2 and options[0] == "--save-screenshot" else None
    with Session() as session:
        desk = Desktop(session, exe)
        image = desk.capture()
        colours = image.colours()
        check(set(colours) <= {BLACK, WHITE, GRAY},
              f"colours other than black, white and gray: {colours.most_common(8)}")
        gray = set(image.positions(GRAY))
        expected = outline(*desk.box)
        check(gray == expected,
              f"gray box differs from {desk.box}: {len(gray - expected)} stray gray pixels, "
              f"{len(expected - gray)} missing")
        stars = len(desk.stars(image))
        # 500 stars, one pixel each: some hide under the box or lie outside, none leave trails.
        check(150 <= stars <= 500, f"{stars} white pixels")
        if save:
            image.save_png(save)
            print(f"saved {save}: {stars} stars, box {desk.box}")


def case_steer(exe):
    with Session() as session:
        desk = Desktop(session, exe)
        middle = (desk.box[0] + desk.box[2]) / 2
        rest = mean_x(desk.stars(desk.first_frame))
        check(abs(rest - middle) <= 20, f"stars at rest centre on x={rest:.0f}, not {middle}")

        # Left pushes the vanishing point toward the right edge; the field follows it.
        desk.steer()

        # Home means settled, not passing through: several frames in a row are centred.
        in_a_row = [0]

        def home():
            centred_now = abs(mean_x(desk.stars(desk.capture())) - middle) <= 20
            in_a_row[0] = in_a_row[0] + 1 if centred_now else 0
            return in_a_row[0] >= 3
        wait_for(home, 20.0, "the field to come home")

        # Another key, along the other axis: Up swings the field down.
        desk.steer("Up")


def case_close_wm(exe):
    """The window manager's close (a pager's or the title bar's close button: _NET_CLOSE_WINDOW,
    then WM_DELETE_WINDOW to the window) ends the program within CLOSE_BOUND, as a signal does.
    Asked with the program left alone, when only the steering timer's ticks, 100 ms apart or
    more, would wake it but for the window manager's message."""
    with Session() as session:
        desk = Desktop(session, exe)
        with WindowManagerClose(desk.display) as close:
            took = time_to_exit(desk.proc, lambda: close(desk.window))
        check_clean_exit(desk.proc)
        check(took <= CLOSE_BOUND, f"velmora ended {took:.3f} s after the window manager's close, "
              f"more than {CLOSE_BOUND} s")
        print(f"close by the window manager: ended after {took:.3f} s")


def signal_close_case(signum, recipient):
    """A terminating signal closes the window as its close button does, and the program ends
    within CLOSE_BOUND of it. Sent while the user steers: the program has just handed a key over.
    `recipient(pid)`: where it is sent. Sent to the process, it goes to whichever thread the system
    picks; sent to a thread's id, to that thread unless the thread blocks it."""
    def case(exe):
        with Session() as session:
            desk = Desktop(session, exe)
            desk.steer()
            to = recipient(desk.proc.pid)
            took = time_to_exit(desk.proc, lambda: os.kill(to, signum))
            check_clean_exit(desk.proc)
            check(took <= CLOSE_BOUND, f"velmora ended {took:.3f} s after {signum.name}, more "
                  f"than {CLOSE_BOUND} s")
            print(f"{signum.name}: ended after {took:.3f} s")
    return case


def frames_case(depth):
    """Every frame reaches the screen at once, whatever the screen's depth (16 bits a pixel, or
    32 with 10 bits a channel). Soon after the start the steering timer wakes the window's thread
    only every 100 ms or more, so were a frame to wait for anything but itself (the next tick),
    or every other one dropped, the window would change far less often than the render thread
    draws them."""
    def case(exe):
        with Session() as session:
            display = session.start_xvfb(ROOT, depth=depth)
            session.start_openbox(display)
            proc = session.start_velmora(exe, x_env(display))
            window = wait_window(display, proc)
            pixels = WindowPixels(display, window)
            session.closers.append(pixels.close)
            check(pixels.depth == depth, f"window {pixels.depth} bits deep, not {depth}")
            print(f"{depth} bits: {check_frames_at_once(pixels, proc, counted=True)}")
            os.kill(proc.pid, signal.SIGTERM)
            check_clean_exit(proc)
    return case


def case_no_display(exe):
    with Session() as session:
        runtime = os.path.join(session.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env["XDG_RUNTIME_DIR"] = runtime  # no Wayland socket to find by default either
        proc = session.start_velmora(exe, env)
        status = wait_exit(proc)
        with open(proc.err_path, errors="replace") as err:
            lines = [line for line in err.read().splitlines() if line.strip()]
        check(status != 0, "velmora ran without a display")
        check(len(lines) == 1 and lines[0].startswith("velmora: ") and "DISPLAY" in lines[0],
              f"expected one line naming DISPLAY on stderr, got {lines}")


def case_no_wm(exe):
    with Session() as session:
        desk = Desktop(session, exe, window_manager=False)  # also checks the box at client size
        wait_for(lambda: centred(desk.display, desk.window, (0, 0, 0, 0), CLIENT),
                 START_DEADLINE, "the window to be centred")
        os.kill(desk.proc.pid, signal.SIGTERM)
        check(wait_exit(desk.proc) == 0, f"exit status {desk.proc.returncode}")


def case_held_map(exe):
    """A window manager may hold the request to map the window unanswered, as openbox does with
    one that came while it was starting, or lose it while it is being replaced: the window is
    asked for again, and shown, rather than the start waiting for ever."""
    with Session() as session:
        display = session.start_xvfb(ROOT)
        wm = session.start("holding_wm", [sys.executable, os.path.join(HERE, "holding_wm.py")],
                           env=x_env(display))
        def started():
            with open(os.path.join(session.tmp, "holding_wm.log")) as log:
                return wm.poll() is not None or "ready" in log.read()
        wait_for(started, START_DEADLINE, "the window manager to start")
        check(wm.poll() is None, f"the window manager exited with {wm.returncode}")
        proc = session.start_velmora(exe, x_env(display))
        wait_window(display, proc)
        os.kill(proc.pid, signal.SIGTERM)
        check_clean_exit(proc)


CASES = {
    "window": case_window,
    "screenshot": case_screenshot,
    "steer": case_steer,
    "close-wm": case_close_wm,
    "close-sigterm": signal_close_case(signal.SIGTERM, lambda pid: pid),
    "close-sigint": signal_close_case(signal.SIGINT, other_thread),
    "frames-16bit": frames_case(16),
    "frames-30bit": frames_case(30),
    "no-display": case_no_display,
    "no-wm": case_no_wm,
    "held-map": case_held_map,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
