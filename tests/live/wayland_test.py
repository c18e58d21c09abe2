#!/usr/bin/env python3
"""Live test of the program's window on Wayland: weston's X11 backend nested in a private Xvfb,
the program talking to weston alone (no DISPLAY), and weston's output read back from Xvfb.

Weston draws no window decorations, so the program asks libdecor for them, which prints where it
has no plugin that loads. Nothing may reach stderr either way.

usage: wayland_test.py {draws|hostile|compositor-lost|close-button} {installed|none|broken} VELMORA
       wayland_test.py draws roundtrip VELMORA PLUGIN
  draws            a plain session, ended by SIGTERM within the close bound
  close-button     a plain session, closed by libdecor's close button within the close bound
  hostile          a cursor size whose buffer size overflows libwayland-cursor (libdecor's title
                   bar loads the cursor), and a class name too long for a Wayland message
  compositor-lost  the compositor goes away under the drawing window: one line and status 1

  installed        libdecor's own plugin folder, where scripts/deps.sh installs its cairo plugin:
                   the window has a title bar
  none             a plugin folder that does not exist, as on a machine without that package: no
                   decorations
  broken           a plugin that fails to load: no decorations
  roundtrip        PLUGIN alone, a plugin that makes a round trip to the compositor as it starts
                   (as libdecor's GTK plugin does) and then draws as the cairo one: a title bar

The time from the start to the first whole frame is printed; how long a start takes is the
benchmarks' business.
"""

import os
import signal
import sys
import time

from livelib import (BLACK, CLIENT, CLOSE_BOUND, GRAY, START_DEADLINE, WHITE, box_for, capture,
                     check, check_clean_exit, find_outline, main, mean_x, Pointer, run, Session,
                     time_to_exit, wait_exit, wait_for)

ROOT = (1280, 800)
OUTPUT = (800, 600)  # weston's window on the X server, its one output
SOCKET = "velmora-live"

# A plain blue desktop with no panel: nothing of weston's own can pass for the program's
# black, white and gray.
WESTON_INI = """\
[shell]
background-color=0xff0000c0
panel-position=none
locking=false
animation=none
startup-animation=none
"""


BACKGROUND = (0, 0, 0xc0)
TITLE = 24  # libdecor's cairo plugin's title bar, part of the window's outer size
TITLE_BAR = 16  # rows of it looked at
CLOSE_BUTTON = (16, 12)  # the middle of that plugin's close button, in from the right, up

HOSTILE = {"XCURSOR_SIZE": "2147483647", "XCURSOR_THEME": "y" * 100000}


def plugin_folder(session, plugins, stand_in):
    """LIBDECOR_PLUGIN_DIR for a way of finding libdecor's plugins, None for libdecor's own."""
    check(plugins in ("installed", "none", "broken", "roundtrip"), f"unknown plugins {plugins!r}")
    check((plugins == "roundtrip") == (stand_in is not None), "a plugin goes with roundtrip alone")
    if plugins == "installed":
        return None
    folder = os.path.join(session.tmp, "plugins")
    if plugins == "broken":
        os.mkdir(folder)
        with open(os.path.join(folder, "libdecor-cairo.so"), "w") as out:
            out.write("not a library\n")
    if plugins == "roundtrip":
        os.mkdir(folder)
        os.symlink(os.path.abspath(stand_in), os.path.join(folder, "libdecor-roundtrip.so"))
    return folder


def stderr_lines(proc):
    with open(proc.err_path, errors="replace") as err:
        return [line for line in err.read().splitlines() if line.strip()]


def title_bar_shown(image, client):
    """Whether something covers the background in the band just above the client area."""
    left, top = client
    check(top >= TITLE_BAR, f"the window's top at {top}, too high to tell its title bar")
    band = image.crop(left, top - TITLE_BAR, CLIENT[0], TITLE_BAR)
    background = band.colours()[BACKGROUND]
    check(background in (0, CLIENT[0] * TITLE_BAR),
          f"the band above the window is partly the background ({background} pixels)")
    return background == 0


def case_draws(exe, plugins, changes=None, lose_compositor=False, steer=False,
               close_button=False, stand_in=None):
    with Session() as session:
        display = session.start_xvfb(ROOT)
        # Keep the pointer off weston's output so that no cursor is drawn over the window.
        run(display, "xdotool", "mousemove", str(ROOT[0] - 1), str(ROOT[1] - 1))

        runtime = os.path.join(session.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        config = os.path.join(session.tmp, "weston.ini")
        with open(config, "w") as out:
            out.write(WESTON_INI)
        weston_env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        weston_env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime)
        weston = session.start("weston", [
            "weston", "--backend=x11-backend.so", f"--socket={SOCKET}", f"--config={config}",
            f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}", "--use-pixman", "--idle-time=0"],
            env=weston_env)

        def weston_ready():
            check(weston.poll() is None, f"weston exited with {weston.returncode}")
            return os.path.exists(os.path.join(runtime, SOCKET))
        wait_for(weston_ready, START_DEADLINE, "weston's socket")
        # Its shell client draws the background later; until then the output is black, and a
        # black band above the window would pass for a title bar.
        def background_drawn():
            image = capture(display)
            return image is not None and image.pixel(OUTPUT[0] // 2, OUTPUT[1] - 1) == BACKGROUND
        wait_for(background_drawn, START_DEADLINE, "weston's background")

        # Nothing of the caller's own about libdecor either.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "SDL_VIDEODRIVER", "LIBDECOR_PLUGIN_DIR",
                            "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR")}
        env.update(WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=runtime)
        folder = plugin_folder(session, plugins, stand_in)
        if folder is not None:
            env["LIBDECOR_PLUGIN_DIR"] = folder
        env.update(changes or {})
        # Sanitizer builds: libdecor's cairo plugin and the libraries under it (fontconfig,
        # pango) keep caches for the process's life, so leaks are looked for on X11 only; memory
        # errors and races in our code are still reported.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + " detect_leaks=0").strip()
        env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") + " suppressions=" +
                               os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "wayland-tsan.supp"))
        started = time.monotonic()
        proc = session.start_velmora(exe, env)

        # The outer size holds libdecor's title bar where a plugin draws it; the box follows it.
        decorated_expected = plugins in ("installed", "roundtrip")
        box = box_for((CLIENT[0], CLIENT[1] + (TITLE if decorated_expected else 0)))

        def window_drawn():
            check(proc.poll() is None, f"velmora exited with {proc.returncode}: "
                                       f"{stderr_lines(proc)}")
            image = capture(display)
            if image is None:
                return None
            found = find_outline(image, GRAY, box[2] - box[0] + 1, box[3] - box[1] + 1)
            if len(found) != 1:
                return None
            client = image.crop(found[0][0] - box[0], found[0][1] - box[1], *CLIENT)
            if len(client.positions(WHITE)) < 100:
                return None
            return image, client, time.monotonic() - started
        image, client, took = wait_for(window_drawn, START_DEADLINE,
                                       "the window's stars and gray box")
        print(f"first whole frame seen {took:.2f} s after the start")

        colours = client.colours()
        check(set(colours) <= {BLACK, WHITE, GRAY},
              f"colours other than black, white and gray in the window: "
              f"{colours.most_common(8)}")
        (box_left, box_top), = find_outline(image, GRAY, box[2] - box[0] + 1, box[3] - box[1] + 1)
        # Every capture holds one whole frame: 500 stars at most, none of an earlier frame left
        # behind by a buffer that missed some of what changed.
        for _ in range(8):
            later = capture(display).crop(box_left - box[0], box_top - box[1], *CLIENT)
            stars = len(later.positions(WHITE))
            check(100 <= stars <= 500, f"{stars} white pixels in the window: stars of earlier "
                  "frames are left behind" if stars > 500 else "the stars went missing")
        decorated = title_bar_shown(image, (box_left - box[0], box_top - box[1]))
        if decorated_expected:
            check(decorated, "no title bar above the window: is libdecor-0-plugin-1-cairo "
                             "installed (scripts/deps.sh)?")
        else:
            check(not decorated, "a title bar above the window without a plugin")
        lines = stderr_lines(proc)
        check(not lines, f"stderr while the window shows: {lines}")

        if steer:
            # A key reaches the window through weston's seat (the focused X window's keyboard):
            # Left swings the field right, and it comes home.
            at = (box_left - box[0], box_top - box[1])
            middle = (box[0] + box[2]) / 2

            def field_x():
                shown = capture(display).crop(*at, *CLIENT)
                return mean_x(shown.positions(WHITE))
            outputs = run(display, "xdotool", "search", "--class", "weston").split()
            check(outputs, "no window of weston's on the X server")
            run(display, "xdotool", "windowfocus", "--sync", outputs[0])
            run(display, "xdotool", "key", "Left")
            wait_for(lambda: field_x() > middle + 60, 10.0, "the field to swing right after Left")
            wait_for(lambda: abs(field_x() - middle) <= 20, 20.0, "the field to come home")

        if lose_compositor:
            weston.kill()
            status = wait_exit(proc)
            lines = stderr_lines(proc)
            check(status == 1, f"exit status {status} after the compositor went away")
            check(lines == ["velmora: lost the connection to the display"],
                  f"expected one line on stderr, got {lines}")
            return
        if close_button:
            check(decorated, "no close button without a title bar")
            # A click there reaches libdecor through weston's seat (the X pointer on its output).
            x = box_left - box[0] + CLIENT[0] - CLOSE_BUTTON[0]
            y = box_top - box[1] - CLOSE_BUTTON[1]
            pointer = Pointer(display)
            session.closers.append(pointer.close)
            button = (x - CLOSE_BUTTON[0] + 4, y - 8, 2 * CLOSE_BUTTON[0] - 8, 16)
            idle = capture(display).crop(*button)
            pointer.move(x, y)
            # The program has taken the pointer in (its cursor loaded, the button lit) before the
            # click, so that the time is the close's alone.
            wait_for(lambda: capture(display).crop(*button).rgb != idle.rgb, 10.0,
                     "the close button to answer the pointer")
            how = "a click on the close button"
            took = time_to_exit(proc, pointer.click)
        else:
            how = "SIGTERM"
            took = time_to_exit(proc, lambda: os.kill(proc.pid, signal.SIGTERM))
        print(f"{how}: ended after {took:.3f} s")
        check_clean_exit(proc)
        check(took <= CLOSE_BOUND,
              f"velmora ended {took:.3f} s after {how}, more than {CLOSE_BOUND} s")
        lines = stderr_lines(proc)
        check(not lines, f"stderr after closing: {lines}")


def case_no_seat(exe):
    """A compositor with no seat (weston's headless backend has none): the window shows, with no
    keys to take, and closes on SIGTERM."""
    with Session() as session:
        runtime = os.path.join(session.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env.update(XDG_RUNTIME_DIR=runtime)
        weston = session.start("weston", [
            "weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--no-config",
            "--use-pixman", "--idle-time=0"], env=env)

        def weston_ready():
            check(weston.poll() is None, f"weston exited with {weston.returncode}")
            return os.path.exists(os.path.join(runtime, SOCKET))
        wait_for(weston_ready, START_DEADLINE, "weston's socket")
        env.update(WAYLAND_DISPLAY=SOCKET)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + " detect_leaks=0").strip()
        env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") + " suppressions=" +
                               os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "wayland-tsan.supp"))
        proc = session.start_velmora(exe, env)

        # Shown and drawing: the render thread has started, which it does once the window is
        # up (the form's first timer tick after its creation).
        def drawing():
            check(proc.poll() is None, f"velmora exited with {proc.returncode}: "
                                       f"{stderr_lines(proc)}")
            return len(os.listdir(f"/proc/{proc.pid}/task")) >= 2
        wait_for(drawing, START_DEADLINE, "the render thread to start")
        took = time_to_exit(proc, lambda: os.kill(proc.pid, signal.SIGTERM))
        check_clean_exit(proc)
        check(took <= CLOSE_BOUND, f"velmora ended {took:.3f} s after SIGTERM")
        lines = stderr_lines(proc)
        check(not lines, f"stderr: {lines}")


if __name__ == "__main__":
    sys.exit(main({"draws": lambda plugins, exe, stand_in=None:
                       case_draws(exe, plugins, steer=True, stand_in=stand_in),
                   "close-button":
                       lambda plugins, exe: case_draws(exe, plugins, close_button=True),
                   "hostile": lambda plugins, exe: case_draws(exe, plugins, HOSTILE),
                   "compositor-lost":
                       lambda plugins, exe: case_draws(exe, plugins, lose_compositor=True),
                   "no-seat": lambda exe: case_no_seat(exe)},
                  sys.argv))
