#!/usr/bin/env python3
"""Live tests of the Windows build under Wine: one private Xvfb with openbox and one Wine prefix
of the run's own (making a prefix takes 15 s, so the cases share it), pixels read back with
ImageMagick and what Windows itself reports read by wine_probe.exe.

usage: wine_test.py VELMORA_EXE PROBE_EXE BUILD_DIR VERSION [CASE...] [--save-screenshot PATH]

BUILD_DIR is the Windows build: its CPack configuration makes the zip and the installer, and its
windows/ folder holds the icon rendered at 16, 32, 48 and 256 px (icon-N.png). Every case runs
(or those named), in order; the X server's end comes last since it takes the session's display.
Exit status 1 if any case failed.
"""

import os
import re
import signal
import subprocess
import sys
import time

from livelib import (BLACK, CLIENT, GRAY, START_DEADLINE, WHITE, LiveTestFailure, Session,
                     Wine, WindowPixels, box_for, capture, check, check_frames_at_once, find_window,
                     mean_x, outline, run, wait_exit, wait_for)

ROOT = (1280, 1024)
# Closing through the window manager must end the program this soon.
CLOSE_DEADLINE = 1.0
# Windows' styles: the frame is a fixed dialog frame with a close box only.
WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
WS_EX_TOOLWINDOW = 0x00000080
INSTALL_DIR = r"C:\Program Files\Velmora"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Velmora"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"


class Probe:
    """What Windows reports about the window titled Velmora."""

    def __init__(self, text):
        numbers = re.match(r"outer (-?\d+) (-?\d+) (\d+) (\d+) client (-?\d+) (-?\d+) (\d+) (\d+)"
                           r" style (\w+) exstyle (\w+) dpi (\d+)", text)
        check(numbers, f"unexpected probe output {text!r}")
        values = numbers.groups()
        self.outer_at = (int(values[0]), int(values[1]))
        self.outer = (int(values[2]), int(values[3]))
        self.client_at = (int(values[4]), int(values[5]))
        self.client = (int(values[6]), int(values[7]))
        self.style, self.ex_style = int(values[8], 16), int(values[9], 16)
        self.dpi = int(values[10])


class Desktop:
    """The session's X server, window manager and Wine prefix."""

    def __init__(self, session, args):
        self.session = session
        self.exe, self.probe_exe, self.build_dir, self.version = args
        self.icon_dir = os.path.join(self.build_dir, "windows")
        self.built = None
        self.display = session.start_xvfb(ROOT)
        session.start_openbox(self.display)
        self.wine = Wine(session, self.display)

    def probe(self):
        done = self.wine.run(self.probe_exe)
        check(done.returncode in (0, 1), f"wine_probe exit status {done.returncode}: "
              f"{done.stderr[-2000:]}")
        return Probe(done.stdout.strip()) if done.returncode == 0 else None

    def packages(self):
        """The zip and the installer, made by CPack from the build (once)."""
        if not self.built:
            out = os.path.join(self.session.tmp, "packages")
            done = subprocess.run(["cpack", "-G", "ZIP;NSIS", "--config",
                                   os.path.join(self.build_dir, "CPackConfig.cmake"), "-B", out],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
            check(done.returncode == 0, f"cpack failed:\n{done.stdout}{done.stderr}")
            name = os.path.join(out, f"velmora-{self.version}-win64")
            self.built = (name + ".zip", name + ".exe")
            for path in self.built:
                check(os.path.isfile(path), f"cpack made no {path}: {os.listdir(out)}")
        return self.built

    def start(self, exe=None):
        """Starts the program and waits for its first whole frame; returns a Running."""
        return Running(self, self.wine.start(exe or self.exe))


class Running:
    """One start of the program, up to its first whole frame."""

    def __init__(self, desk, proc):
        self.desk = desk
        self.proc = proc

        def window():
            check(proc.poll() is None, f"velmora exited with {proc.returncode} before its window")
            return find_window(desk.display, proc.pid)
        self.window = wait_for(window, START_DEADLINE, "the window to be mapped")
        self.probe = wait_for(desk.probe, START_DEADLINE, "Windows to report the window")
        self.box = box_for(self.probe.outer)
        self.first_frame = wait_for(lambda: self.drawn(), START_DEADLINE, "the first whole frame")

    def capture(self):
        check(self.proc.poll() is None, f"velmora exited with {self.proc.returncode}")
        image = capture(self.desk.display, self.window)
        check(image is not None, "cannot read the window's pixels")
        return image

    def drawn(self):
        image = self.capture()
        if outline(*self.box) <= set(image.positions(GRAY, self.box)) and \
                len(image.positions(WHITE)) > 50:
            return image
        return None

    def key(self, name):
        """Types a key as a keyboard would: into the window that has the focus, once that is
        this one."""
        display = self.desk.display

        def focused():
            if run(display, "xdotool", "getwindowfocus").strip() == str(self.window):
                return True
            run(display, "xdotool", "windowactivate", str(self.window))
            return False
        wait_for(focused, START_DEADLINE, "the window to have the focus")
        run(display, "xdotool", "key", name)

    def close(self):
        """Closes the window as the window manager's close button does; returns the seconds
        until the program ended (at most CLOSE_DEADLINE)."""
        started = time.monotonic()
        run(self.desk.display, "wmctrl", "-i", "-c", str(self.window))
        status = wait_exit(self.proc, CLOSE_DEADLINE)
        check(status == 0, f"exit status {status} after the close")
        return time.monotonic() - started


def geometry(display, window):
    info = run(display, "xwininfo", "-id", str(window))
    values = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", info, re.M))
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height")) if len(values) == 4 else None


def check_window(running, client, dpi):
    """The window at `client` size and `dpi`, framed and placed as Windows does, the box where
    its outer size puts it, only black, white and gray in it."""
    probe = running.probe
    check(probe.client == client, f"Windows reports a {probe.client} client area, not {client}")
    check(probe.dpi == dpi, f"Windows reports {probe.dpi} dpi, not {dpi}")
    check(probe.style & (WS_CAPTION | WS_SYSMENU) == WS_CAPTION | WS_SYSMENU and
          not probe.style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
          f"window style {probe.style:#x}: not a fixed frame with a close box only")
    check(probe.outer[0] > client[0] and probe.outer[1] > client[1],
          f"outer size {probe.outer} has no frame around the client area {client}")
    # Centred on the whole desktop, to the pixel an odd leftover allows.
    for axis in (0, 1):
        check(abs(2 * probe.outer_at[axis] + probe.outer[axis] - ROOT[axis]) <= 1,
              f"outer frame at {probe.outer_at}, size {probe.outer}: not centred on {ROOT}")
    # The X window is the client area, where Windows says it is.
    where = geometry(running.desk.display, running.window)
    check(where == (*probe.client_at, *client),
          f"X window at {where}, Windows' client area at {probe.client_at} size {client}")
    image = running.capture()
    check((image.width, image.height) == client, f"captured {image.width}x{image.height}")
    colours = image.colours()
    check(set(colours) <= {BLACK, WHITE, GRAY},
          f"colours other than black, white and gray: {colours.most_common(8)}")
    gray = set(image.positions(GRAY))
    expected = outline(*running.box)
    check(gray == expected, f"gray box is not at {running.box} (from the outer size "
          f"{probe.outer}): {len(gray - expected)} stray gray pixels, {len(expected - gray)} missing")
    return image


def case_window(desk, save=None):
    running = desk.start()
    image = check_window(running, CLIENT, 96)
    props = run(desk.display, "xprop", "-id", str(running.window), "WM_NAME", "_NET_WM_NAME",
                "_NET_WM_STATE")
    check('WM_NAME(STRING) = "Velmora"' in props and '"Velmora"' in props.split("_NET_WM_NAME")[1],
          f"title: {props}")
    # A task-bar button of its own.
    check(not running.probe.ex_style & WS_EX_TOOLWINDOW and "SKIP_TASKBAR" not in props,
          f"kept off the task bar: extended style {running.probe.ex_style:#x}, {props}")
    check_icon(desk, running.window)
    stars = len(image.positions(WHITE))
    check(150 <= stars <= 500, f"{stars} white pixels")
    if save:
        # The window as a user sees it, inside the window manager's frame.
        extents = run(desk.display, "xprop", "-id", str(running.window), "_NET_FRAME_EXTENTS")
        left, right, top, bottom = (int(n) for n in re.findall(r"\d+", extents.split("=")[-1]))
        x, y = running.probe.client_at
        framed = capture(desk.display).crop(x - left, y - top, CLIENT[0] + left + right,
                                            CLIENT[1] + top + bottom)
        framed.save_png(save)
        print(f"saved {save}: {stars} stars, box {running.box}")
    running.close()


def icon_pixels(path):
    """RGBA pixels of a PNG, read through ImageMagick."""
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True).stdout


def check_icon(desk, window):
    """The window shows the program's icon: at each size Windows gave the window manager,
    the icon rendered from the SVG at that size, not Wine's stock one."""
    text = run(desk.display, "xprop", "-notype", "-id", str(window), "32c", "_NET_WM_ICON")
    values = [int(v) for v in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []
    check(values, "the window has no _NET_WM_ICON")
    matched = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        argb = values[2:2 + width * height]
        values = values[2 + width * height:]
        png = os.path.join(desk.icon_dir, f"icon-{width}.png")
        if width != height or not os.path.exists(png):
            continue
        rgba = icon_pixels(png)
        # Compare colour where the rendering is opaque; scaling through Windows may round.
        worst = 0
        for i, pixel in enumerate(argb):
            if rgba[4 * i + 3] == 255:
                shown = ((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255)
                worst = max(worst, max(abs(a - b) for a, b in zip(shown, rgba[4 * i:4 * i + 3])))
        check(worst <= 8, f"the {width} px window icon differs from the rendering by {worst}")
        matched.append(width)
    check(matched, "no window icon of a size the program carries")


def case_steer(desk):
    running = desk.start()
    box = running.box
    middle = (box[0] + box[2]) / 2
    frames = [running.first_frame, running.capture()]
    check(frames[0].rgb != frames[1].rgb, "two captures show the same frame: the stars stand still")
    rest = mean_x(frames[1].positions(WHITE))
    check(abs(rest - middle) <= 20, f"stars at rest centre on x={rest:.0f}, not {middle}")
    # Left pushes the vanishing point toward the right edge, Right toward the left; the field
    # follows it there and comes home by itself.
    swing(running, "Left", lambda x: x > middle + 40, "right")
    swing(running, "Right", lambda x: x < middle - 40, "left")
    running.close()


def swing(running, key, swung, side, attempts=5):
    """Presses `key` until a frame shows the field swung to `side`. While the vanishing point
    moves the program clears the window on every step of its timer, so most captures then are
    black and one glide may pass between two captures that show stars."""
    middle = (running.box[0] + running.box[2]) / 2
    seen = []
    for _ in range(attempts):
        wait_for(lambda: abs(mean_x(running.capture().positions(WHITE)) - middle) <= 20, 20.0,
                 "the field to be at home")
        running.key(key)
        end = time.monotonic() + 3.0
        while time.monotonic() < end:
            stars = running.capture().positions(WHITE)
            if len(stars) > 50:
                seen.append(round(mean_x(stars) - middle))
                if swung(mean_x(stars)):
                    return
    raise LiveTestFailure(f"no frame showed the field swung {side} after {attempts} presses of "
                          f"{key}; stars centred at {seen} from the middle")


# The window's thread wakes only for the steering timer, every 100 ms or more. Were a frame drawn
# by the render thread left on the way, for that thread or for Wine's own flush some tens of
# milliseconds later, or every other frame dropped, the window would change far less often than
# frames are drawn (check_frames_at_once).
def case_frames(desk):
    running = desk.start()
    pixels = WindowPixels(desk.display, running.window)
    try:
        print(check_frames_at_once(pixels, running.proc))
    finally:
        pixels.close()
    running.close()


def quarters_changing(running):
    """Whether each quarter of the window changes between two captures: the frames reach every
    part of it."""
    width, height = CLIENT[0] // 2, CLIENT[1] // 2
    first = running.capture()
    time.sleep(0.1)
    second = running.capture()
    return all(first.crop(x, y, width, height).rgb != second.crop(x, y, width, height).rgb
               for x in (0, width) for y in (0, height))


def case_repaint(desk):
    """The window's thread paints with the device context the render thread draws with. While
    the system has the whole window painted again (invalidated by another program, which has it
    erased to black) and once the window has been half off the screen, the whole picture comes
    back and the frames still reach every part of it."""
    running = desk.start()
    for _ in range(3):
        done = desk.wine.run(desk.probe_exe, "--invalidate")
        check(done.returncode == 0, f"wine_probe --invalidate: {done.stdout} {done.stderr[-2000:]}")
        wait_for(running.drawn, START_DEADLINE, "the whole frame after a repaint")
    display, window = desk.display, running.window
    at = geometry(display, window)
    run(display, "wmctrl", "-i", "-r", str(window), "-e",
        f"0,{-CLIENT[0] // 2},{-CLIENT[1] // 2},-1,-1")
    wait_for(lambda: geometry(display, window)[0] < 0, START_DEADLINE,
             "the window to be half off the screen")
    time.sleep(0.2)  # frames drawn while half of it is off the screen
    run(display, "wmctrl", "-i", "-r", str(window), "-e", f"0,{at[0]},{at[1]},-1,-1")
    wait_for(lambda: geometry(display, window)[0] >= 0, START_DEADLINE,
             "the window to be back on the screen")
    wait_for(running.drawn, START_DEADLINE, "the whole frame after the move")
    wait_for(lambda: quarters_changing(running), START_DEADLINE,
             "the frames to reach every quarter of the window")
    running.close()


def case_close(desk):
    running = desk.start()
    seconds = running.close()
    print(f"closed through the window manager in {seconds:.2f} s")


def case_dpi(desk):
    desk.wine.set_dpi(192)
    try:
        running = desk.start()
        check_window(running, (CLIENT[0] * 2, CLIENT[1] * 2), 192)
        running.close()
    finally:
        desk.wine.set_dpi(None)


# What Windows itself provides; anything else would have to travel beside the exe.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll", "msvcrt.dll",
               "advapi32.dll", "ntdll.dll", "shell32.dll", "ole32.dll", "comctl32.dll",
               "imm32.dll", "ws2_32.dll", "bcrypt.dll", "api-ms-win-crt-runtime-l1-1-0.dll"}


def tool_output(*argv):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    check(done.returncode == 0, f"{argv[0]} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def case_package(desk):
    """The exe stands alone and carries its icon, manifest and version; the zip holds it and the
    licence in one folder."""
    dump = tool_output("x86_64-w64-mingw32-objdump", "-p", desk.exe).decode()
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    check(dlls and dlls <= SYSTEM_DLLS, f"velmora.exe needs DLLs Windows lacks: {dlls - SYSTEM_DLLS}")

    resource = lambda kind: tool_output("wrestool", "-x", "--raw", f"--type={kind}", "--name=1",
                                        desk.exe)
    ico = os.path.join(desk.session.tmp, "velmora.ico")
    with open(ico, "wb") as out:
        out.write(tool_output("wrestool", "-x", "--type=14", "--name=1", desk.exe))
    sizes = sorted(int(w) for w in re.findall(r"--width=(\d+)", tool_output("icotool", "-l", ico)
                                                                  .decode()))
    check(sizes == [16, 32, 48, 256], f"icon sizes {sizes}")
    manifest = resource(24).decode(errors="replace")
    for needed in ("Microsoft.Windows.Common-Controls", 'version="6.0.0.0"', 'level="asInvoker"',
                   ">true</dpiAware>"):
        check(needed in manifest, f"the manifest lacks {needed}")
    version = resource(16).decode("utf-16-le", errors="replace")
    for needed in ("ProductName\0Velmora", f"ProductVersion\0{desk.version}", "FileDescription"):
        check(needed in version.replace("\0\0", "\0"), f"the version information lacks {needed!r}")

    zip_path, _ = desk.packages()
    folder = f"velmora-{desk.version}-win64/"
    names = set(tool_output("unzip", "-Z1", zip_path).decode().split())
    check(names == {folder + "velmora.exe", folder + "copyright.txt"}, f"zip holds {names}")


def case_install(desk):
    done = desk.wine.run(desk.packages()[1], "/S", timeout=120)
    check(done.returncode == 0, f"installer exit status {done.returncode}: {done.stderr[-2000:]}")
    installed = desk.wine.unix_path(INSTALL_DIR)
    shortcut = os.path.join(desk.wine.unix_path(START_MENU), "Velmora.lnk")
    for path in (os.path.join(installed, name) for name in
                 ("velmora.exe", "copyright.txt", "Uninstall.exe")):
        check(os.path.isfile(path), f"not installed: {path}")
    check(os.path.isfile(shortcut), f"no Start-menu shortcut {shortcut}")
    key = desk.wine.run("reg", "query", UNINSTALL_KEY)
    check(key.returncode == 0 and "UninstallString" in key.stdout,
          f"no uninstall entry {UNINSTALL_KEY}: {key.stdout}")

    running = desk.start(INSTALL_DIR + r"\velmora.exe")
    running.close()

    done = desk.wine.run(INSTALL_DIR + r"\Uninstall.exe", "/S", timeout=120)
    check(done.returncode == 0, f"uninstaller exit status {done.returncode}")
    # The uninstaller copies itself away and returns before that copy has finished.
    wait_for(lambda: not os.path.exists(installed) and not os.path.exists(shortcut), 60.0,
             f"{installed} and the shortcut to be removed")
    key = desk.wine.run("reg", "query", UNINSTALL_KEY)
    check(key.returncode != 0, f"the uninstall entry is still there: {key.stdout}")


def case_x_killed(desk):
    running = desk.start()
    xvfb = next(p for p in desk.session.processes if p.args[0] == "Xvfb")
    os.kill(xvfb.pid, signal.SIGKILL)
    status = wait_exit(running.proc)
    check(status != 0, "velmora reported success after losing its display")


CASES = {
    "package": case_package,
    "window": case_window,
    "steer": case_steer,
    "frames": case_frames,
    "repaint": case_repaint,
    "close-wm": case_close,
    "dpi-192": case_dpi,
    "install": case_install,
    "x-killed": case_x_killed,
}


def main(argv):
    save = None
    if "--save-screenshot" in argv:
        at = argv.index("--save-screenshot")
        save = argv[at + 1]
        del argv[at:at + 2]
    if len(argv) < 5 or any(name not in CASES for name in argv[5:]):
        print(__doc__, file=sys.stderr)
        return 2
    names = argv[5:] or list(CASES)
    failed = []
    with Session() as session:
        desk = Desktop(session, argv[1:5])
        for name in names:
            started = time.monotonic()
            try:
                CASES[name](desk, save) if name == "window" else CASES[name](desk)
            except LiveTestFailure as failure:
                print(f"FAIL {name}: {failure}", file=sys.stderr, flush=True)
                failed.append(name)
                continue
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
