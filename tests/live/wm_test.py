#!/usr/bin/env python3
"""The fixed dialog under window managers of several families: what each one offers for the
window, whether a maximise request changes it, where the outer frame sits, and where the gray
box lands for the outer size that frame gives. Each runs on a private Xvfb.

usage: wm_test.py WINDOW_MANAGER VELMORA [--save-screenshot PATH]
"""

import os
import re
import signal
import sys
from dataclasses import dataclass, field

from livelib import (BLACK, CLIENT, GRAY, START_DEADLINE, WHITE, box_for, capture, check,
                     check_clean_exit, LiveTestFailure, outline, run, Session, wait_for, wait_frame,
                     wait_window, window_manager_runs, x_env)

ROOT = (1024, 768)

ACTION = "_NET_WM_ACTION_"
MUST_OFFER = {ACTION + "CLOSE", ACTION + "MOVE"}
MUST_NOT_OFFER = {ACTION + "MINIMIZE", ACTION + "MAXIMIZE_HORZ", ACTION + "MAXIMIZE_VERT",
                  ACTION + "RESIZE"}


@dataclass
class WindowManager:
    argv: list = None  # None: openbox, which Session.start_openbox starts and waits for
    ewmh: bool = True  # publishes _NET_FRAME_EXTENTS and _NET_WM_ALLOWED_ACTIONS
    # Actions the window manager offers whatever the window asks for.
    keeps: set = field(default_factory=set)
    # Obeys a maximise request although the window's minimum and maximum sizes are equal.
    enlarges: bool = False
    # Files of its settings in HOME: nothing of its own may cover the window.
    files: dict = field(default_factory=dict)


WINDOW_MANAGERS = {
    # Openbox never lets a window's hints take away its iconify button.
    "openbox": WindowManager(keeps={ACTION + "MINIMIZE"}),
    "xfwm4": WindowManager(["dbus-run-session", "--", "xfwm4", "--compositor=off",
                            "--sm-client-disable"]),
    "icewm": WindowManager(["icewm"]),
    # Without a wallpaper setter, fluxbox's default style pops up a message about it.
    "fluxbox": WindowManager(["fluxbox"], enlarges=True,
                             files={".fluxbox/overlay": "background: none\n"}),
    "twm": WindowManager(["twm"], ewmh=False),
}


def xwininfo(display, window, *options):
    return run(display, "xwininfo", "-id", str(window), *options)


def geometry(display, window):
    """(x, y, width, height, border) of a window: x and y of its outer corner on the root,
    width and height inside its border."""
    info = xwininfo(display, window)
    values = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height|Border width):"
                             r"\s*(-?\d+)", info, re.M))
    if len(values) < 5:
        return None
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]), int(values["Border width"]))


def top_level(display, window):
    """The window's ancestor just below the root: the window manager's frame, or the window
    itself when nothing reparented it."""
    while True:
        tree = xwininfo(display, window, "-tree")
        root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
        check(root and parent, f"cannot read the window tree above {window:#x}")
        if parent.group(1) == root.group(1):
            return window
        window = int(parent.group(1), 16)


def property_atoms(display, window, name):
    text = run(display, "xprop", "-id", str(window), name)
    return set(re.findall(r"[A-Z_]+", text.partition("=")[2]))


def frame_extents(display, window):
    text = run(display, "xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
    numbers = tuple(int(n) for n in re.findall(r"\d+", text.partition("=")[2]))
    return numbers if len(numbers) == 4 else None


def outer_frame(display, window, wm):
    """(left, top, width, height) of the frame around the client on the root window: from the
    extents the window manager publishes, or from its frame window where it publishes none."""
    x, y, width, height, _ = geometry(display, window)
    if wm.ewmh:
        left, right, top, bottom = wait_for(lambda: frame_extents(display, window),
                                            START_DEADLINE, "the frame extents")
        return x - left, y - top, width + left + right, height + top + bottom
    fx, fy, fw, fh, border = geometry(display, top_level(display, window))
    return fx, fy, fw + 2 * border, fh + 2 * border


def centred(frame):
    left, top, width, height = frame
    return abs(2 * left + width - ROOT[0]) <= 1 and abs(2 * top + height - ROOT[1]) <= 1


def client_size(display, window):
    where = geometry(display, window)
    return where and where[2:4]


def drawn_box(image, box):
    return outline(*box) <= set(image.positions(GRAY, box))


def check_box(image, box, client):
    gray = set(image.positions(GRAY, (0, 0, client[0] - 1, client[1] - 1)))
    expected = {(x, y) for x, y in outline(*box) if x < client[0] and y < client[1]}
    check(gray == expected, f"gray box differs from {box}: {len(gray - expected)} stray gray "
          f"pixels, {len(expected - gray)} missing")


def case(exe, name, *options):
    wm = WINDOW_MANAGERS[name]
    save = options[1] if len(options) == 2 and options[0] == "--save-screenshot" else None
    with Session() as session:
        display = session.start_xvfb(ROOT)
        wm_env = x_env(display)
        wm_env["HOME"] = session.tmp  # window managers keep their settings there
        for path, text in wm.files.items():
            os.makedirs(os.path.dirname(os.path.join(session.tmp, path)), exist_ok=True)
            with open(os.path.join(session.tmp, path), "w") as out:
                out.write(text)
        if wm.argv is None:
            session.start_openbox(display, wm_env)
        else:
            session.start(name, wm.argv, env=wm_env)
        wait_for(lambda: window_manager_runs(display), START_DEADLINE,
                 f"{name} to manage the screen")
        if wm.ewmh:
            wait_for(lambda: "window id" in run(display, "xprop", "-root",
                                                "_NET_SUPPORTING_WM_CHECK"),
                     START_DEADLINE, f"{name} to announce itself")

        proc = session.start_velmora(exe, x_env(display))
        window = wait_window(display, proc)
        size = client_size(display, window)
        check(size == CLIENT, f"client size {size}")

        frame = wait_for(lambda: (lambda f: f if centred(f) else None)(
            outer_frame(display, window, wm)), START_DEADLINE,
            f"the outer frame to be centred on {ROOT} "
            f"(it is at {outer_frame(display, window, wm)})")
        outer = frame[2:]
        box = box_for(outer)
        image = wait_frame(display, window, proc, box)
        check_box(image, box, CLIENT)
        colours = image.colours()
        check(set(colours) <= {BLACK, WHITE, GRAY},
              f"colours other than black, white and gray: {colours.most_common(8)}")
        if save:
            capture(display).save_png(save)

        offered = "no _NET_WM_ALLOWED_ACTIONS"
        if wm.ewmh:
            actions = property_atoms(display, window, "_NET_WM_ALLOWED_ACTIONS")
            check(MUST_OFFER <= actions, f"{name} does not offer {MUST_OFFER - actions}")
            extra = actions & (MUST_NOT_OFFER - wm.keeps)
            check(not extra, f"{name} offers {sorted(extra)}")
            offered = ", ".join(sorted(a.removeprefix(ACTION) for a in actions))

        run(display, "wmctrl", "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
        if wm.enlarges:
            # A window manager may enlarge in more than one step, so the size is read again with
            # every look.
            seen = {}

            def drawing_kept():
                size = seen["size"] = client_size(display, window)
                shot = capture(display, window)
                if size == CLIENT or shot is None or (shot.width, shot.height) != size:
                    return None
                width, height = size
                right = shot.crop(CLIENT[0], 0, width - CLIENT[0], height)
                below = shot.crop(0, CLIENT[1], CLIENT[0], height - CLIENT[1])
                beyond = set(right.colours()) | set(below.colours())
                drawing = shot.crop(0, 0, *CLIENT)
                return drawing if beyond == {BLACK} and drawn_box(drawing, box) else None
            drawing = wait_for(drawing_kept, START_DEADLINE,
                               f"the {CLIENT} drawing, with black beyond, in an enlarged window "
                               f"(last seen {seen.get('size')})")
            check_box(drawing, box, CLIENT)
        else:
            # The window manager handles requests in turn: once it has carried out a move sent
            # after the maximise request, it has dealt with that request too.
            before = geometry(display, window)
            run(display, "xdotool", "windowmove", str(window), str(before[0] - 40),
                str(before[1] - 30))
            wait_for(lambda: geometry(display, window)[:2] != before[:2], START_DEADLINE,
                     "the window manager to move the window")
            size = client_size(display, window)
            check(size == CLIENT, f"a maximise request made the client area {size}")

        check(proc.poll() is None, f"velmora exited with {proc.returncode}")
        os.kill(proc.pid, signal.SIGTERM)
        check_clean_exit(proc)
        print(f"{name}: outer {outer[0]}x{outer[1]} at {frame[0]},{frame[1]}; offers {offered}")


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in WINDOW_MANAGERS:
        print(f"usage: {sys.argv[0]} {{{'|'.join(WINDOW_MANAGERS)}}} VELMORA "
              "[--save-screenshot PATH]", file=sys.stderr)
        sys.exit(2)
    try:
        case(sys.argv[2], sys.argv[1], *sys.argv[3:])
    except LiveTestFailure as failure:
        print(f"FAIL {sys.argv[1]}: {failure}", file=sys.stderr)
        sys.exit(1)
    print(f"PASS {sys.argv[1]}")
