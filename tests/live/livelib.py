"""Helpers for the live window tests: private X servers, window managers, the program itself,
and pixels read back from the screen. Standard library only; the X tools come from Debian.

Every process is started in its own process group and ended, with its children, when the
Session closes, whatever the test's outcome.
"""

import ctypes
import ctypes.util
import os
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from collections import Counter

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
GRAY = (128, 128, 128)

CLIENT = (586, 376)

# Generous: a sanitizer build starts and stops several times slower than a plain one.
START_DEADLINE = 20.0
EXIT_DEADLINE = 10.0

# The most a close may take, from the request (a signal) to the end of the process; 200 ms of it
# are the closing window's own wait for the render thread. A sanitizer build (the build's tests
# name it in VELMORA_SANITIZE) runs SDL's, Mesa's and the process's own teardown several times
# slower (LeakSanitizer scans the heap at the end too), the more so on a busy machine: there a
# close may take a second.
CLOSE_BOUND = 1.0 if os.environ.get("VELMORA_SANITIZE") else 0.25


class LiveTestFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise LiveTestFailure(message)


def wait_for(probe, deadline, what, interval=0.02):
    """Calls probe() until it returns something truthy, which is returned; fails after
    `deadline` seconds, naming `what`."""
    end = time.monotonic() + deadline
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= end:
            raise LiveTestFailure(f"timed out after {deadline:.0f} s waiting for {what}")
        time.sleep(interval)


def _default_signals():
    # A launcher may have left SIGINT ignored (a shell's background job); the program under test
    # must see SIGINT and SIGTERM as a user's terminal would send them.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


class Image:
    """An RGB screenshot, 8 bits a channel, rows top to bottom."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @classmethod
    def from_ppm(cls, data):
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        check(magic == b"P6" and maxval == 255, f"unexpected PPM header {fields}")
        rgb = data[pos + 1:pos + 1 + width * height * 3]
        check(len(rgb) == width * height * 3, "truncated PPM")
        return cls(width, height, rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def colours(self):
        return Counter(zip(self.rgb[0::3], self.rgb[1::3], self.rgb[2::3]))

    def positions(self, colour, region=None):
        """(x, y) of every pixel of `colour`, within region (left, top, right, bottom) inclusive
        when given."""
        left, top, right, bottom = region or (0, 0, self.width - 1, self.height - 1)
        needle = bytes(colour)
        found = []
        i = self.rgb.find(needle)
        while i >= 0:
            if i % 3 == 0:
                y, x = divmod(i // 3, self.width)
                if left <= x <= right and top <= y <= bottom:
                    found.append((x, y))
                i = self.rgb.find(needle, i + 3)
            else:
                i = self.rgb.find(needle, i + 1)
        return found

    def crop(self, left, top, width, height):
        rows = []
        for y in range(top, top + height):
            start = (y * self.width + left) * 3
            rows.append(self.rgb[start:start + width * 3])
        return Image(width, height, b"".join(rows))

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                      chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def outline(left, top, right, bottom):
    """The pixels of a one-pixel rectangle outline with these inclusive corners."""
    points = set()
    for x in range(left, right + 1):
        points.add((x, top))
        points.add((x, bottom))
    for y in range(top, bottom + 1):
        points.add((left, y))
        points.add((right, y))
    return points


def find_outline(image, colour, width, height):
    """The (left, top) of every complete outline of `colour`, `width` x `height` pixels, in
    the image."""
    pixels = set(image.positions(colour))
    found = []
    for (x, y) in pixels:
        right, bottom = x + width - 1, y + height - 1
        if {(right, y), (x, bottom), (right, bottom)} <= pixels and \
                outline(x, y, right, bottom) <= pixels:
            found.append((x, y))
    return found


def box_for(outer):
    """The gray box the program draws: a quarter and three quarters of the window's outer
    size, rounded half to even, in client coordinates."""
    cx, cy = outer[0] / 2, outer[1] / 2
    return (round(cx / 2), round(cy / 2), round(cx * 1.5), round(cy * 1.5))


def drawn_client(image, box):
    """The client area within a screenshot of a screen the window sits somewhere on, found by
    its gray `box`, once stars show in it; None before."""
    found = find_outline(image, GRAY, box[2] - box[0] + 1, box[3] - box[1] + 1)
    if len(found) != 1:
        return None
    left, top = found[0][0] - box[0], found[0][1] - box[1]
    if left < 0 or top < 0 or left + CLIENT[0] > image.width or top + CLIENT[1] > image.height:
        return None
    client = image.crop(left, top, *CLIENT)
    return client if len(client.positions(WHITE)) >= 100 else None


def mean_x(points):
    return sum(x for x, _ in points) / len(points) if points else float("nan")


class Session:
    """One test's private processes and files, all ended and removed on close."""

    def __init__(self):
        self.processes = []
        self.tmp = tempfile.mkdtemp(prefix="velmora-live-")  # mode 0700
        self.logs = []
        self.closers = []

    def __enter__(self):
        signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
        return self

    def __exit__(self, *exc):
        # Every process ends, whatever a closer meets on the way.
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as error:  # noqa: BLE001 - reported, then the rest still ends
                print(f"ending the session: {error!r}", file=sys.stderr)
        for proc in reversed(self.processes):
            self._end(proc)
        if exc[0] is not None:
            for name, path in self.logs:
                self._dump(name, path)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    @staticmethod
    def _end(proc):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        else:
            try:  # children it left behind
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    @staticmethod
    def _dump(name, path):
        try:
            with open(path, errors="replace") as log:
                text = log.read().strip()
        except OSError:
            return
        if text:
            print(f"--- {name} ---\n{text[-4000:]}", file=sys.stderr)

    def start(self, name, argv, env=None, pass_fds=(), stderr_path=None, user=None):
        """Starts a process in its own group, as `user` (a pwd entry) when given; its output
        goes to a log shown on failure."""
        as_user = {} if user is None else dict(user=user.pw_uid, group=user.pw_gid,
                                               extra_groups=[])
        log_path = os.path.join(self.tmp, f"{name}.log")
        self.logs.append((name, log_path))
        with open(log_path, "wb") as log, \
                open(stderr_path or os.devnull, "wb") as err:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=err if stderr_path else subprocess.STDOUT,
                                    pass_fds=pass_fds, start_new_session=True,
                                    preexec_fn=_default_signals, **as_user)
        self.processes.append(proc)
        return proc

    def start_xvfb(self, size=(1024, 768), args=(), depth=24):
        """A private X server on a display number it picks itself, its screen `depth` bits deep,
        with `args` added; returns ":N"."""
        read_end, write_end = os.pipe()
        try:
            self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                f"{size[0]}x{size[1]}x{depth}", "-nolisten", "tcp", "-noreset",
                                *args],
                       pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            ready, _, _ = select.select([reader], [], [], START_DEADLINE)
            check(ready, "Xvfb did not report its display")
            number = reader.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        return ":" + number.decode()

    def start_openbox(self, display, env=None):
        """openbox on `display`, once it has finished starting. It takes the screen over and
        announces itself (_NET_SUPPORTING_WM_CHECK) long before that, and a window asked to be
        shown in between waits, unmapped, until some later event reaches openbox: only the
        command it runs once started says when it is ready."""
        ready = os.path.join(self.tmp, "openbox-ready")
        self.start("openbox", ["openbox", "--sm-disable", "--startup",
                               shlex.join(["touch", ready])], env=env or x_env(display))
        wait_for(lambda: os.path.exists(ready), START_DEADLINE, "openbox to finish starting")

    def start_velmora(self, exe, env, user=None):
        err_path = os.path.join(self.tmp, "velmora.err")
        proc = self.start("velmora", [exe], env=env, stderr_path=err_path, user=user)
        proc.err_path = err_path
        self.logs.append(("velmora stderr", err_path))
        return proc


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


def window_manager_runs(display):
    """Whether some client holds the root window's substructure redirection, as exactly one
    window manager does once it manages the screen, EWMH or not."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(_XWindowAttributes)]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    check(connection, f"cannot open display {display}")
    try:
        attributes = _XWindowAttributes()
        root = xlib.XDefaultRootWindow(connection)
        check(xlib.XGetWindowAttributes(connection, root, ctypes.byref(attributes)),
              "cannot read the root window's attributes")
        substructure_redirect = 1 << 20
        return bool(attributes.all_event_masks & substructure_redirect)
    finally:
        xlib.XCloseDisplay(connection)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class WindowManagerClose:
    """Asks the window manager to close a window as a pager or task bar does (_NET_CLOSE_WINDOW to
    the root window; the window manager then sends WM_DELETE_WINDOW), over a connection opened
    beforehand: a close timed from the call counts no program's start, as `wmctrl -c` would."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_long, ctypes.POINTER(_XEvent)]
        self.xlib.XFlush.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.xlib.XOpenDisplay(display.encode())
        check(self.connection, f"cannot open display {display}")
        self.root = self.xlib.XDefaultRootWindow(self.connection)
        self.close_atom = self.xlib.XInternAtom(self.connection, b"_NET_CLOSE_WINDOW", 0)

    def __call__(self, window):
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = self.close_atom
        event.xclient.format = 32
        event.xclient.data[1] = 2  # asked for by a pager, on the user's behalf
        substructure_redirect, substructure_notify = 1 << 20, 1 << 19
        check(self.xlib.XSendEvent(self.connection, self.root, 0,
                                   substructure_redirect | substructure_notify,
                                   ctypes.byref(event)), "cannot send _NET_CLOSE_WINDOW")
        self.xlib.XFlush(self.connection)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.xlib.XCloseDisplay(self.connection)


class Pointer:
    """The X server's pointer, moved and clicked through XTest over a connection of its own, so
    that the moment of a click is known: xdotool takes tens of milliseconds to start."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtest = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_int, ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                    ctypes.c_ulong]
        self.connection = self.xlib.XOpenDisplay(display.encode())
        check(self.connection, f"cannot open display {display}")

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.connection, -1, x, y, 0)
        self.xlib.XSync(self.connection, 0)

    def click(self):
        """Presses and releases the first button where the pointer is."""
        for down in (1, 0):
            self.xtest.XTestFakeButtonEvent(self.connection, 1, down, 0)
        self.xlib.XSync(self.connection, 0)

    def close(self):
        if self.connection:
            self.xlib.XCloseDisplay(self.connection)
            self.connection = None


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class WindowPixels:
    """A window's pixels as the server holds them, at any depth, read over a connection of its
    own: a few milliseconds a read, where `capture` starts a program each time."""

    def __init__(self, display, window=None, region=None):
        """`window` None: the root window; `region` (left, top, width, height) within it, the
        whole window when None."""
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                   ctypes.POINTER(_XWindowAttributes)]
        self.xlib.XGetImage.restype = ctypes.POINTER(_XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_ulong, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.xlib.XOpenDisplay(display.encode())
        check(self.connection, f"cannot open display {display}")
        if window is None:
            window = self.xlib.XDefaultRootWindow(self.connection)
        self.window = window
        attributes = _XWindowAttributes()
        check(self.xlib.XGetWindowAttributes(self.connection, window, ctypes.byref(attributes)),
              "cannot read the window's attributes")
        self.width, self.height, self.depth = attributes.width, attributes.height, attributes.depth
        self.left, self.top = 0, 0
        if region is not None:
            self.left, self.top, self.width, self.height = region

    def read(self, rows=None):
        """The raw pixel rows, all of them or the range `rows` (first, count); None when the
        window cannot be read."""
        all_planes, z_pixmap = ~0 & (2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1), 2
        top, count = rows or (0, self.height)
        image = self.xlib.XGetImage(self.connection, self.window, self.left, self.top + top,
                                    self.width, count, all_planes, z_pixmap)
        if not image:
            return None
        try:
            return ctypes.string_at(image.contents.data,
                                    image.contents.bytes_per_line * image.contents.height)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))

    def close(self):
        if self.connection:
            self.xlib.XCloseDisplay(self.connection)
            self.connection = None


# Frames the render thread draws a second: one every 10 ms, plus the drawing, about 95.
# `check_frames_at_once` asks for two thirds of that on the screen: every other frame dropped
# (48 a second) falls well short, and so do frames that wait for anything else.
LEAST_FRAME_RATE = 64


def render_thread_pauses(pid):
    """How often the render thread has paused so far: once a frame, in its Sleep(10)."""
    with open(f"/proc/{pid}/task/{other_thread(pid)}/status") as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def check_frames_at_once(pixels, proc, seconds=2.0, counted=False):
    """Every frame reaches the screen, each at once: once the stars move, the window's top 48
    rows (where some star moves in every frame), read as fast as the server answers (many times
    to each frame), change about as often as frames are drawn. A frame left for anything but
    itself (a tick of a timer, a flush later on), or every other frame dropped, shows as fewer
    than two changes for every three frames. `counted`: the frames drawn are counted as the
    render thread's pauses, so that a build or a machine that draws fewer (a sanitizer's, a busy
    one) is held to what it drew; otherwise they are taken to be about 95 a second
    (LEAST_FRAME_RATE). Returns a line saying what was seen."""
    band = (0, min(48, pixels.height))

    def animating():
        check(proc.poll() is None, f"the program exited with {proc.returncode}")
        before = pixels.read(band)
        time.sleep(0.05)
        return before is not None and before != pixels.read(band)
    wait_for(animating, START_DEADLINE, "the stars to move")

    reads = changes = 0
    before = pixels.read(band)
    pauses = render_thread_pauses(proc.pid) if counted else 0
    first = time.monotonic()
    while time.monotonic() - first < seconds:
        picture = pixels.read(band)
        check(picture is not None, "cannot read the window's pixels")
        reads += 1
        changes += picture != before
        before = picture
    took = time.monotonic() - first
    check(proc.poll() is None, f"the program exited with {proc.returncode}")
    drawn = (render_thread_pauses(proc.pid) - pauses if counted else 0) / took
    least = drawn * 2 / 3 if counted else LEAST_FRAME_RATE
    check(reads / took >= 3 * least,
          f"only {reads / took:.0f} reads a second: too few to count the frames")
    drew = f" against {drawn:.0f} frames drawn" if counted else ""
    check(changes / took >= least,
          f"the window changed {changes / took:.0f} times a second{drew}, fewer than "
          f"{least:.0f}: frames are dropped or late")
    return (f"the window changed {changes / took:.0f} times a second{drew} "
            f"({reads / took:.0f} reads a second)")


def check_output_keeps_up(pixels, proc, spacing, captures=40):
    """Every frame reaches a compositor's output at once, at the output's own pace (a Wayland
    window commits at most once a frame callback, so several drawn frames may go as one): once
    the stars move, `captures` reads of the output `spacing` seconds apart (more than one
    repaint between two) seldom show the picture before them again. A loaded machine may stall a
    frame, or the compositor, past a read now and then; a frame left for anything but itself (a
    tick of a timer, a commit later on) repeats more than a quarter of them. Returns a line saying
    what was seen."""
    def animating():
        check(proc.poll() is None, f"the program exited with {proc.returncode}")
        before = pixels.read()
        time.sleep(spacing)
        return before is not None and before != pixels.read()
    wait_for(animating, START_DEADLINE, "the stars to move")

    pictures, times = [], []
    first = time.monotonic()
    for i in range(captures):
        time.sleep(max(0.0, first + spacing * i - time.monotonic()))
        times.append(time.monotonic())
        pictures.append(pixels.read())
    check(all(pictures), "cannot read the window's pixels")
    repeats = [i for i in range(1, captures) if pictures[i] == pictures[i - 1]]
    slowest = max(b - a for a, b in zip(times, times[1:]))
    check(len(repeats) <= captures // 4, f"captures {repeats} showed the picture before them again")
    return (f"{len(repeats)} of {captures - 1} captures repeated the one before; captures at most "
            f"{slowest * 1000:.0f} ms apart")


def x_env(display):
    env = {k: v for k, v in os.environ.items()
           if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env["DISPLAY"] = display
    return env


def run(display, *argv):
    """Runs an X client against `display` and returns its standard output ('' on failure)."""
    done = subprocess.run(argv, env=x_env(display), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)
    return done.stdout.decode(errors="replace") if done.returncode == 0 else ""


def capture(display, window="root"):
    data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                          env=x_env(display), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30).stdout
    return Image.from_ppm(data) if data.startswith(b"P6") else None


def find_window(display, pid):
    """The program's mapped top-level window, or None."""
    ids = run(display, "xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
    return int(ids[0]) if ids else None


def stacks(pid):
    """Every thread's stack of a process that seems stuck, for the failure report."""
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"(no stacks: {error})"
    lines = done.stdout.decode(errors="replace").splitlines()
    return "\n".join(line for line in lines if line.startswith(("Thread", "#")))


def wait_window(display, proc):
    def probe():
        check(proc.poll() is None, f"velmora exited with {proc.returncode} before its window")
        return find_window(display, proc.pid)
    try:
        return wait_for(probe, START_DEADLINE, "the window to be mapped")
    except LiveTestFailure as failure:
        windows = run(display, "xdotool", "search", "--name", "Velmora")
        raise LiveTestFailure(f"{failure}\nwindows named Velmora: {windows.split() or 'none'}\n"
                              f"velmora's threads:\n{stacks(proc.pid)}") from None


def drawn(image, box):
    """True once the frame shows stars and the whole gray box."""
    return image is not None and outline(*box) <= set(image.positions(GRAY, box)) and \
        len(image.positions(WHITE)) > 50


def wait_frame(display, window, proc, box):
    def probe():
        check(proc.poll() is None, f"velmora exited with {proc.returncode} while drawing")
        image = capture(display, window)
        return image if drawn(image, box) else None
    return wait_for(probe, START_DEADLINE, "the first frame")


def wait_exit(proc, deadline=EXIT_DEADLINE):
    try:
        return proc.wait(timeout=deadline)
    except subprocess.TimeoutExpired:
        raise LiveTestFailure(f"velmora still running {deadline:.0f} s after being asked to "
                              "close") from None


def time_to_exit(proc, ask):
    """Seconds from ask(), which asks the program to end, until its process has ended."""
    pidfd = os.pidfd_open(proc.pid)
    try:
        start = time.monotonic()
        ask()
        ended, _, _ = select.select([pidfd], [], [], EXIT_DEADLINE)
        took = time.monotonic() - start
    finally:
        os.close(pidfd)
    check(ended, f"velmora still running {EXIT_DEADLINE:.0f} s after being asked to close")
    return took


def other_thread(pid):
    """Of the process's threads other than its first (the UI thread), the one that has run the
    most: the render thread."""
    def cpu_time(tid):
        with open(f"/proc/{pid}/task/{tid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    others = [int(tid) for tid in os.listdir(f"/proc/{pid}/task") if int(tid) != pid]
    check(others, "velmora runs no thread beside the UI thread")
    return max(others, key=cpu_time)


def sanitizer_report(proc):
    with open(proc.err_path, errors="replace") as err:
        text = err.read()
    markers = ("Sanitizer", "runtime error:", "LeakSanitizer")
    return text if any(m in text for m in markers) else ""


def check_clean_exit(proc):
    """Waits for the program to end and checks it did so with status 0 and no sanitizer
    report."""
    status = wait_exit(proc)
    check(status == 0, f"exit status {status}")
    report = sanitizer_report(proc)
    check(not report, f"sanitizer report on exit:\n{report}")


def main(cases, argv):
    """Runs the case named argv[1] with the rest of argv; prints the outcome."""
    if len(argv) < 2 or argv[1] not in cases:
        print(f"usage: {argv[0]} {{{'|'.join(cases)}}} ARGS...", file=sys.stderr)
        return 2
    try:
        cases[argv[1]](*argv[2:])
    except LiveTestFailure as failure:
        print(f"FAIL {argv[1]}: {failure}", file=sys.stderr)
        return 1
    print(f"PASS {argv[1]}")
    return 0


WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# Making a prefix takes about 15 s on an idle machine.
WINE_BOOT_DEADLINE = 180.0


class Wine:
    """A Wine prefix (the session's own unless one is given) whose wineserver stays up for the
    session, so that each start costs a fraction of a second; `wineserver -k` ends it and every
    Windows process of that prefix, and of no other, when the session closes."""

    def __init__(self, session, display=None, prefix=None):
        self.session = session
        self.prefix = prefix or os.path.join(session.tmp, "wineprefix")
        home = os.path.join(session.tmp, "home")
        os.makedirs(home, exist_ok=True)
        env = x_env(display) if display else {k: v for k, v in os.environ.items()
                                               if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # Loader errors show; no Mono or Gecko prompts; no menu entries or icons written into
        # the desktop of whoever runs the tests.
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="err+all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        self.env = env
        session.closers.append(self.kill)
        # The server is this session's, started first: it needs the prefix's folder to exist,
        # and a Windows command run before it listens would start a server of its own.
        os.makedirs(self.prefix, exist_ok=True)
        self.server = session.start("wineserver", [WINESERVER, "-f", "-p"], env=env)

        def listening():
            # It works in its socket's folder, wherever this Wine's build puts that.
            check(self.server.poll() is None, f"wineserver exited with {self.server.returncode}")
            try:
                return os.path.exists(os.path.join(os.readlink(f"/proc/{self.server.pid}/cwd"),
                                                   "socket"))
            except OSError:
                return False
        wait_for(listening, START_DEADLINE, "the wineserver to listen")
        # Also makes the prefix if it is new. Wine's services start here, in this command's
        # process group, and live until the server is ended.
        done = self.run("cmd", "/c", "exit", timeout=WINE_BOOT_DEADLINE)
        check(done.returncode == 0, f"wine cannot run in {self.prefix}: {done.stderr[-2000:]}")

    def run(self, *argv, timeout=60.0):
        """Runs a Windows command to its end; returns the CompletedProcess (text output)."""
        # Output through files, not pipes: Wine's services, started by whichever command comes
        # first, inherit its output and would hold a pipe open until the server ends.
        with tempfile.TemporaryFile(dir=self.session.tmp) as out, \
                tempfile.TemporaryFile(dir=self.session.tmp) as err:
            status = subprocess.run([WINE, *argv], env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=timeout,
                                    start_new_session=True).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(argv, status,
                                               out.read().decode(errors="replace"),
                                               err.read().decode(errors="replace"))

    def start(self, exe, *args):
        """Starts a Windows program in its own process group; its pid is the program's own."""
        err_path = os.path.join(self.session.tmp, "velmora.err")
        proc = self.session.start("velmora", [WINE, exe, *args], env=self.env,
                                  stderr_path=err_path)
        proc.err_path = err_path
        self.session.logs.append(("velmora stderr", err_path))
        return proc

    def set_dpi(self, dpi):
        """Sets the screen's pixels per inch for programs started from now on; None removes the
        setting (96)."""
        key = r"HKCU\Control Panel\Desktop"
        if dpi is None:
            self.run("reg", "delete", key, "/v", "LogPixels", "/f")
        else:
            done = self.run("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                            str(dpi), "/f")
            check(done.returncode == 0, f"cannot set LogPixels: {done.stderr[-2000:]}")

    def unix_path(self, windows_path):
        """Where a path on drive C: of the prefix lies on this machine."""
        check(windows_path[:3].upper() == "C:\\", f"not on drive C: {windows_path}")
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def kill(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
