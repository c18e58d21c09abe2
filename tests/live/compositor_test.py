#!/usr/bin/env python3
"""Live test of the program's own Wayland window under the compositors people use, each nested in
a private Xvfb so that its output can be read back pixel for pixel: weston 10, sway 1.7, KWin 5.27
(KDE), mutter 43 (GNOME) and cage 0.1.4 (a kiosk), at the scales they offer.

usage: compositor_test.py COMPOSITOR SCALE VELMORA
  COMPOSITOR  weston | sway | kwin | mutter | cage
  SCALE       the output's scale: 1, 1.5 or 2 (sway 1.7 has no fractional scale of its own for
              its clients: at 1.5 it asks them for 2 and scales down, so 1.5 is tried on KWin)

One run checks, in turn:
  - the window's drawing area in device pixels: the program's HiDPI size at a whole scale (2:
    1172 x 752), the nearest size that is exactly a logical size times the scale at 1.5 (903 x
    579); its gray box one device pixel wide where the outer size puts it, and its stars single
    device pixels of pure white (nothing resampled by the compositor);
  - the title bar: the compositor's own on KWin and sway; libdecor's on weston and mutter, with
    a close button and neither minimise nor maximise that answers; under cage the window shows;
  - every frame reaches the screen at once: reads of the output 20 ms apart seldom repeat (not
    on nested mutter, which repaints its output too seldom here for that to show);
  - keys through the compositor's keymap: Left swings the field right, Escape brings it home
    (how a held key repeats is a unit test's: while one repeats, the steering clears the window
    at every tick, so the screen cannot tell it);
  - the close: by the compositor (KWin, sway), the title bar's close button (weston), or SIGTERM,
    within the close bound, status 0 and nothing on stderr.
"""

import glob
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from livelib import (BLACK, CLOSE_BOUND, GRAY, START_DEADLINE, WHITE, capture, check,
                     check_clean_exit, check_output_keeps_up, find_outline, main, mean_x, Pointer,
                     run, Session, time_to_exit, WindowPixels, wait_for)

BACKGROUND = (0, 0, 0xc0)
DESIGN = (586, 376)
# The drawing area in device pixels at each scale, and the title bar libdecor's cairo plugin
# draws above it (24 logical pixels).
CLIENT = {1: (586, 376), 1.5: (903, 579), 2: (1172, 752)}
LIBDECOR_TITLE = 24
# libdecor's cairo plugin's buttons, their middles in logical pixels in from the right.
CLOSE, MAXIMISE, MINIMISE = 16, 48, 80
# Xvfb's screen, large enough for any compositor's output window below.
SCREEN = (1800, 1200)
OUTPUT = (1700, 1100)  # device pixels of the compositor's one output

HERE = os.path.dirname(os.path.abspath(__file__))


def unprivileged_user():
    """Who runs the compositor and the program: this user unless it is root (sway and cage
    refuse root, and KWin's file capability fails there), then `nobody`."""
    if os.geteuid() != 0:
        return None
    return pwd.getpwnam("nobody")


class Desktop:
    """A compositor nested in `display`, its files in `home`, run as `user`."""

    def __init__(self, session, name, scale, display, home, user):
        self.session, self.name, self.scale = session, name, scale
        self.display, self.home, self.user = display, home, user
        self.base = {k: v for k, v in os.environ.items()
                     if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK",
                                  "SDL_VIDEODRIVER", "LIBDECOR_PLUGIN_DIR",
                                  "DBUS_SESSION_BUS_ADDRESS")}
        self.base.update(XDG_RUNTIME_DIR=home, HOME=home, DISPLAY=display)
        self.socket = "wayland-velmora"
        self.compositor = None

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.home, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)
        return path

    def start(self, argv, env, name=None):
        return self.session.start(name or self.name, argv, env=env, user=self.user)

    def wait_socket(self):
        path = os.path.join(self.home, self.socket)

        def ready():
            check(self.compositor.poll() is None,
                  f"{self.name} exited with {self.compositor.returncode}")
            return os.path.exists(path)
        wait_for(ready, START_DEADLINE, f"{self.name}'s socket")

    def start_compositor(self):
        w, h = OUTPUT
        s = self.scale
        if self.name == "weston":
            ini = self.write("weston.ini", "[shell]\nbackground-color=0xff0000c0\n"
                             "panel-position=none\nlocking=false\nanimation=none\n"
                             "startup-animation=none\n")
            self.compositor = self.start(
                ["weston", "--backend=x11-backend.so", f"--socket={self.socket}",
                 f"--config={ini}", f"--width={round(w / s)}", f"--height={round(h / s)}",
                 f"--scale={s}", "--use-pixman", "--idle-time=0"], self.base)
        elif self.name == "sway":
            config = self.write("sway.config", f"xwayland disable\noutput * mode {w}x{h} scale {s} "
                                "bg #0000c0 solid_color\n")
            env = dict(self.base, WLR_BACKENDS="x11", WLR_RENDERER="pixman",
                       WLR_X11_OUTPUTS="1", WAYLAND_DISPLAY="")
            env.pop("WAYLAND_DISPLAY")
            self.compositor = self.start(["sway", "--config", config], env)
            self.wait_any_socket()
            return
        elif self.name == "kwin":
            # A copy: the installed binary's file capability fails for root and nobody alike.
            kwin = os.path.join(self.home, "kwin_wayland")
            shutil.copy("/usr/bin/kwin_wayland", kwin)
            os.chmod(kwin, 0o755)
            self.compositor = self.start(
                ["dbus-run-session", "--", kwin, "--x11-display", self.display, "--socket",
                 self.socket, "--width", str(round(w / s)), "--height", str(round(h / s)),
                 "--scale", str(s), "--no-lockscreen", "--no-global-shortcuts"],
                dict(self.base, QT_QPA_PLATFORM="xcb"))
            self.wait_socket()
            # Its own background is black: a blue one from a client, for the window's edges.
            self.start(["swaybg", "-c", "#0000c0"], dict(self.base, WAYLAND_DISPLAY=self.socket),
                       name="swaybg")
            return
        elif self.name == "mutter":
            # Its nested output is drawn with OpenGL, here a software rasteriser: no larger than
            # the window needs, so that it keeps pace with the frames.
            w, h = round(620 * s), round(420 * s)
            env = dict(self.base, MUTTER_DEBUG_DUMMY_MODE_SPECS=f"{w}x{h}",
                       MUTTER_DEBUG_DUMMY_MONITOR_SCALES=str(s))
            self.compositor = self.start(
                ["dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
                 "--wayland-display", self.socket], env)
        else:
            raise AssertionError(f"no compositor {self.name}")
        self.wait_socket()

    def wait_any_socket(self):
        def ready():
            check(self.compositor.poll() is None,
                  f"{self.name} exited with {self.compositor.returncode}")
            found = [p for p in glob.glob(os.path.join(self.home, "wayland-*"))
                     if not p.endswith(".lock")]
            return found and os.path.basename(found[0])
        self.socket = wait_for(ready, START_DEADLINE, f"{self.name}'s socket")

    def as_user(self):
        return {} if self.user is None else dict(user=self.user.pw_uid, group=self.user.pw_gid,
                                                 extra_groups=[])

    def sway_env(self):
        socks = glob.glob(os.path.join(self.home, "sway-ipc.*.sock"))
        return dict(self.base, SWAYSOCK=socks[0] if socks else "")

    def client_env(self):
        env = dict(self.base, WAYLAND_DISPLAY=self.socket)
        env.pop("DISPLAY")  # Wayland alone: nothing may fall back to X11 unseen
        return env

    def start_velmora(self, exe):
        program = os.path.join(self.home, "velmora")
        shutil.copy(exe, program)
        os.chmod(program, 0o755)
        env = self.client_env()
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + " detect_leaks=0").strip()
        supp = os.path.join(self.home, "wayland-tsan.supp")
        shutil.copy(os.path.join(HERE, "wayland-tsan.supp"), supp)
        os.chmod(supp, 0o644)
        env["TSAN_OPTIONS"] = (env.get("TSAN_OPTIONS", "") + " suppressions=" + supp).strip()
        if self.name == "cage":
            # cage runs its one client itself, and ends with it.
            err = os.path.join(self.home, "velmora.err")
            env = dict(env, DISPLAY=self.display, WLR_BACKENDS="x11", WLR_RENDERER="pixman",
                       WLR_X11_OUTPUTS="1")
            env.pop("WAYLAND_DISPLAY")
            proc = self.start(["cage", "--", "sh", "-c", f'exec "$0" 2>"$1"', program, err],
                              env, name="cage")
            proc.err_path = err
            self.compositor = proc
            return proc
        proc = self.session.start_velmora(program, env, user=self.user)
        return proc


def wait_for_quietly(probe, deadline):
    """probe()'s first true value within `deadline` seconds, or None."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.02)
    return None


def stderr_lines(path):
    try:
        with open(path, errors="replace") as err:
            return [line for line in err.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def outer_size(client, title):
    return client[0], client[1] + title


def box_for(outer):
    cx, cy = outer[0] / 2, outer[1] / 2
    return (round(cx / 2), round(cy / 2), round(cx * 1.5), round(cy * 1.5))


def find_window(image, client, title):
    """The drawing area's top left corner on the screen, found by its gray box where the
    program's outer size puts it; None before it shows."""
    box = box_for(outer_size(client, title))
    found = find_outline(image, GRAY, box[2] - box[0] + 1, box[3] - box[1] + 1)
    if len(found) != 1:
        return None
    left, top = found[0][0] - box[0], found[0][1] - box[1]
    if left < 0 or top < 0 or left + client[0] > image.width or top + client[1] > image.height:
        return None
    return left, top


def check_crisp(area):
    """Stars are single device pixels of pure white on black, nothing in between: a resampled
    buffer smears them (a dim 4 x 4 at 2) or doubles them (2 x 2)."""
    colours = area.colours()
    others = {c: n for c, n in colours.items() if c not in (BLACK, WHITE, GRAY)}
    check(not others, f"colours other than black, white and gray: {sorted(others.items())[:8]}")
    white = set(area.positions(WHITE))
    check(100 <= len(white) <= 500, f"{len(white)} white pixels in the window")
    clumps = [p for p in white if (p[0] + 1, p[1]) in white and (p[0], p[1] + 1) in white and
              (p[0] + 1, p[1] + 1) in white]
    check(len(clumps) <= 3, f"{len(clumps)} stars drawn as 2 x 2 blocks: the buffer is scaled")


def title_bar(image, at, client, title):
    band = image.crop(at[0], at[1] - title, client[0], title)
    return band


def case_compositor(name, scale, exe):
    scale = float(scale)
    scale = int(scale) if scale.is_integer() else scale
    user = unprivileged_user()
    client = CLIENT[scale]
    with Session() as session:
        home = tempfile.mkdtemp(prefix=f"velmora-{name}-")
        session.closers.append(lambda: shutil.rmtree(home, ignore_errors=True))
        os.chmod(home, 0o700)
        if user:
            os.chown(home, user.pw_uid, user.pw_gid)
        display = session.start_xvfb(SCREEN)
        run(display, "xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
        desktop = Desktop(session, name, scale, display, home, user)
        if name != "cage":
            desktop.start_compositor()
        started = time.monotonic()
        proc = desktop.start_velmora(exe)
        err_path = proc.err_path
        title = LIBDECOR_TITLE * scale if name in ("weston", "mutter") else 0

        def shown():
            check(proc.poll() is None, f"velmora exited with {proc.returncode}: "
                                       f"{stderr_lines(err_path)}")
            image = capture(display)
            at = find_window(image, client, title) if image else None
            return (image, at) if at else None
        try:
            image, at = wait_for(shown, START_DEADLINE, "the window with its box")
        except AssertionError:
            last = capture(display)
            if last:
                last.save_png(os.path.join(os.environ.get("VELMORA_SHOTS", home), f"{name}-{scale}-failed.png"))
            raise
        print(f"window at {at} {time.monotonic() - started:.2f} s after the start")
        image.crop(max(0, at[0] - 40), max(0, at[1] - title - 40),
                   min(client[0] + 80, image.width - max(0, at[0] - 40)),
                   min(client[1] + title + 80, image.height - max(0, at[1] - title - 40))
                   ).save_png(os.path.join(os.environ.get("VELMORA_SHOTS", home),
                                           f"{name}-{scale}.png"))
        area = image.crop(at[0], at[1], *client)
        check_crisp(area)
        if title:
            band = title_bar(image, at, client, title)
            check(band.colours().get(BACKGROUND, 0) == 0, "no title bar above the window")
        lines = stderr_lines(err_path)
        check(not lines, f"stderr while the window shows: {lines}")

        # Every frame at once, read on the compositor's output. Nested mutter draws its output
        # with OpenGL, here a software rasteriser, and repaints some 13 times a second (its
        # frame callbacks come 75 ms apart): no client's frames reach its output faster.
        if name != "mutter":
            pixels = WindowPixels(display, region=(at[0], at[1], client[0], client[1]))
            session.closers.append(pixels.close)
            print(check_output_keeps_up(pixels, proc, 0.02))

        # Keys through the compositor's seat, which takes the X keyboard of its output window
        # (focus follows the X pointer: no window manager on the Xvfb).
        run(display, "xdotool", "mousemove", str(at[0] + client[0] // 2),
            str(at[1] + client[1] // 2))
        run(display, "xdotool", "click", "1")  # focus, where a compositor focuses on click
        middle = client[0] / 2

        def field_x():
            shown = capture(display).crop(at[0], at[1], *client)
            return mean_x(shown.positions(WHITE))
        # Pressed again until it shows: the compositor gives the window the keyboard some
        # moment after the click.
        pressed = time.monotonic()

        def swung():
            run(display, "xdotool", "key", "Left")
            return field_x() > middle + client[0] / 10 or \
                wait_for_quietly(lambda: field_x() > middle + client[0] / 10, 1.0)
        wait_for(swung, 15.0, "the field to swing right after Left")
        print(f"the field swung {time.monotonic() - pressed:.2f} s after the first Left")
        run(display, "xdotool", "key", "Escape")
        wait_for(lambda: abs(field_x() - middle) <= client[0] / 30, 10.0,
                 "the field to come home after Escape")
        run(display, "xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))

        if title:
            check_title_buttons(display, image, at, client, title, scale, session)
        close_window(name, display, desktop, proc, at, client, title, scale, session, err_path)


def check_title_buttons(display, image, at, client, title, scale, session):
    """libdecor's buttons: minimise and maximise, drawn greyed by its cairo plugin, do nothing
    when clicked (the window neither goes nor grows)."""
    pointer = Pointer(display)
    session.closers.append(pointer.close)
    for step in (MAXIMISE, MINIMISE):
        pointer.move(at[0] + client[0] - round(step * scale), at[1] - title // 2)
        pointer.click()
        # The window is found again where it was, at its size, once the steering has stopped
        # repainting it: a maximised or minimised one never is.
        try:
            wait_for(lambda: find_window(capture(display), client, title) == at, 5.0,
                     f"the window where it was after a click {step} pixels in from the right "
                     "of its title bar")
        except AssertionError:
            capture(display).save_png(os.path.join(os.environ.get("VELMORA_SHOTS", "/tmp"),
                                                   f"buttons-{step}.png"))
            raise


def close_window(name, display, desktop, proc, at, client, title, scale, session, err_path):
    """The close, the way the compositor offers it."""
    pid = proc.pid
    if name == "cage":
        children = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
        check(children, "cage runs no program")
        pid = int(children[0])
    if title:
        # libdecor's close button.
        pointer = Pointer(display)
        session.closers.append(pointer.close)
        pointer.move(at[0] + client[0] - round(CLOSE * scale), at[1] - title // 2)
        time.sleep(0.3)  # the button lights up under the pointer first
        how, ask = "the close button", pointer.click
    elif name == "sway":
        how = "swaymsg kill"
        ask = lambda: subprocess.run(["swaymsg", "kill"], env=desktop.sway_env(),
                                     capture_output=True, timeout=30,
                                     **desktop.as_user())
    else:
        how, ask = "SIGTERM", lambda: os.kill(pid, signal.SIGTERM)
    took = time_to_exit(proc, ask) if name != "cage" else time_to_exit_pid(pid, ask)
    print(f"{how}: ended after {took:.3f} s")
    if name != "cage":
        check_clean_exit(proc)
    # swaymsg takes its own time to start and ask; nested mutter, which repaints some 13 times
    # a second here, hands the click on as late.
    slack = 0.2 if how == "swaymsg kill" or name == "mutter" else 0
    check(took <= CLOSE_BOUND + slack, f"velmora ended {took:.3f} s after {how}")
    lines = stderr_lines(err_path)
    check(not lines, f"stderr after closing: {lines}")


def time_to_exit_pid(pid, ask):
    pidfd = os.pidfd_open(pid)
    try:
        start = time.monotonic()
        ask()
        ended, _, _ = select.select([pidfd], [], [], 10)
        took = time.monotonic() - start
    finally:
        os.close(pidfd)
    check(ended, "velmora still running 10 s after being asked to close")
    return took


if __name__ == "__main__":
    sys.exit(main({name: (lambda name: lambda scale, exe: case_compositor(name, scale, exe))(name)
                   for name in ("weston", "sway", "kwin", "mutter", "cage")}, sys.argv))
