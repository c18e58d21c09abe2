#!/usr/bin/env python3
"""Whole-program cost of Velmora beside the least X client, in one run on one X server.

Starts Xvfb (and openbox, as a desktop would have) and the programs: Velmora and the others
asked for, in windows that do not overlap. It then alternates between them in short slices: the
one being measured runs while the others are stopped (SIGSTOP), so none draws into another's
slice, and the machine's drift in speed falls on all alike. For each slice it measures the
program's CPU and the X server's CPU (both from /proc/*/schedstat, nanoseconds) and the frames
drawn; at the end, each program's peak RSS (VmHWM). Velmora's frames are its render thread's
pauses (one voluntary context switch per frame); the others report their own frame count on
SIGUSR1. The pointer waits in a corner clear of all windows (see park_pointer).

With --variant (repeatable), other builds of Velmora take their turns too, each moved to a
corner of its own, so that a change can be weighed against the build it replaces in one run.

With --reference, the least Xlib program that sends 1000 changed pixels a frame as point requests
(bench/xlib_points) takes its turn too, and Velmora's cost is given as a ratio to it. --floor
adds the floor program of an older build (its bench/floor, the least SDL2 program that presents
the whole window surface), for comparing with figures measured against it.

With --starts N (and --reference), it first times N starts of Velmora and of the reference in
turns, the others stopped: from starting the program to its first whole frame on the screen
(Velmora's: the gray box's top and bottom edges and stars; the reference's: its first 500
points), read from the window many times a millisecond's worth apart.

Usage: bench/whole_program.py --velmora BUILD/velmora --reference BUILD/bench/xlib_points
                              [--floor OLD/bench/floor] [--variant OTHER/velmora ...]
                              [--rounds 20] [--seconds 1] [--starts 10]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "live"))

# Room for the 586 x 376 windows apart: Velmora centred, the floor at the top left, the
# reference at the top right.
SCREEN = (1920, 1080)


def cpu_ns(pid):
    """CPU time of every thread of a process, in nanoseconds; what has ended counts 0."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def status_field(pid, name, task=None):
    """A number from a process's (or one thread's) status, such as VmHWM; 0 once it has
    ended."""
    path = f"/proc/{pid}/task/{task}/status" if task else f"/proc/{pid}/status"
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def wait_for(predicate, timeout, what, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise RuntimeError(f"timed out waiting for {what}")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def shown_windows(display, name, pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                             f"^{name}$"], env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def park_pointer(display):
    # Xvfb draws the pointer in software: a frame drawn under it makes the server take the
    # pointer off the screen and composite it back, which would charge one program (Velmora,
    # centred where the pointer starts) for work a real display does in hardware. The bottom
    # left corner is clear of every window.
    subprocess.run(["xdotool", "mousemove", "0", str(SCREEN[1] - 1)],
                   env=dict(os.environ, DISPLAY=display), check=True)


class Program:
    def __init__(self, kind, command, title, display, move_to=None):
        self.kind = kind
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        pid = self.proc.pid
        wait_for(lambda: shown_windows(display, title, pid), 10, f"the {kind} window")
        if move_to:
            for window in shown_windows(display, title, pid):
                subprocess.run(["xdotool", "windowmove", window, *map(str, move_to)], env=env,
                               check=True)
            time.sleep(0.3)
        self.slices = []

    def frames(self):
        if not self.kind.startswith("velmora"):
            self.proc.send_signal(signal.SIGUSR1)
            return int(self.proc.stdout.readline())
        # Voluntary context switches of the busiest thread other than the main one.
        pid = self.proc.pid
        return max(status_field(pid, "voluntary_ctxt_switches", task)
                   for task in os.listdir(f"/proc/{pid}/task") if int(task) != pid)

    def stop(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def measure(self, display_pids, settle, seconds):
        """One slice: the program's CPU, and that of the display's processes together."""
        self.resume()
        time.sleep(settle)
        frames0 = self.frames()
        cpu0, t0 = cpu_ns(self.proc.pid), time.monotonic()
        x0 = sum(cpu_ns(pid) for pid in display_pids)
        time.sleep(seconds)
        cpu1, t1 = cpu_ns(self.proc.pid), time.monotonic()
        x1 = sum(cpu_ns(pid) for pid in display_pids)
        frames1 = self.frames()
        self.stop()
        self.slices.append({"cpu_ns": cpu1 - cpu0, "x_ns": x1 - x0, "frames": frames1 - frames0,
                            "seconds": t1 - t0})

    def finish(self):
        self.rss_mib = status_field(self.proc.pid, "VmHWM") / 1024
        self.resume()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.exit = self.proc.returncode

    def totals(self):
        frames = sum(s["frames"] for s in self.slices)
        seconds = sum(s["seconds"] for s in self.slices)
        cpu = sum(s["cpu_ns"] for s in self.slices) / 1e3 / frames
        x = sum(s["x_ns"] for s in self.slices) / 1e3 / frames
        return {"program_us": cpu, "x_us": x, "total_us": cpu + x, "fps": frames / seconds}


def band_counts(pixels, top, rows, *patterns):
    """How often each 4-byte pixel pattern appears in `rows` rows of a 24-bit window from
    `top`; None when they cannot be read yet."""
    data = pixels.read((top, rows))
    return None if data is None else [data.count(pattern) for pattern in patterns]


WHITE_PIXEL, GRAY_PIXEL = b"\xff\xff\xff\x00", b"\x80\x80\x80\x00"


def velmora_whole(pixels):
    # The box spans half the window's outer size from a quarter in: its top and bottom edges
    # lie near a quarter and three quarters of the client's height, a little lower by the
    # frame's title.
    bands = [band_counts(pixels, pixels.height * f // 4 - 16, 48, GRAY_PIXEL, WHITE_PIXEL)
             for f in (1, 3)]
    return all(bands) and all(gray >= pixels.width // 2 - 8 for gray, _ in bands) and \
        sum(white for _, white in bands) >= 10


def points_whole(pixels):
    counts = band_counts(pixels, 0, pixels.height // 4, WHITE_PIXEL)
    return counts is not None and counts[0] >= 60


def time_start(display, argv, title, whole):
    """Seconds from starting `argv` to `whole` seeing its first whole frame; then ends it."""
    from livelib import WindowPixels
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows = []
        wait_for(lambda: windows.extend(shown_windows(display, title, proc.pid)) or windows, 10,
                 f"the {title} window")
        pixels = WindowPixels(display, int(windows[0]))
        try:
            wait_for(lambda: whole(pixels), 10, f"the {title} window's first whole frame",
                     interval=0.0005)
        finally:
            pixels.close()
        return time.monotonic() - started
    finally:
        proc.terminate()
        proc.wait()


def per_frame_us(slice_):
    return (slice_["cpu_ns"] + slice_["x_ns"]) / 1e3 / max(slice_["frames"], 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--floor", help="a floor program of an older build (its bench/floor), "
                        "measured as well")
    parser.add_argument("--reference", help="the least Xlib point program, measured as well")
    parser.add_argument("--variant", action="append", default=[],
                        help="another Velmora build, measured as well (at most two)")
    parser.add_argument("--rounds", type=int, default=20, help="slices of each program")
    parser.add_argument("--seconds", type=float, default=1, help="length of one slice")
    parser.add_argument("--settle", type=float, default=0.2,
                        help="time a resumed program runs before its slice is measured")
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--no-wm", action="store_true", help="run without a window manager")
    parser.add_argument("--verbose", action="store_true", help="print every slice")
    parser.add_argument("--starts", type=int, default=0,
                        help="starts of Velmora and the reference to time, in turns")
    args = parser.parse_args()
    starts = {"velmora": [], "points": []}

    xvfb, display = start_xvfb()
    wm = None
    programs = []
    try:
        if not args.no_wm and shutil.which("openbox"):
            wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        # Starts first, before the slices' windows exist.
        park_pointer(display)
        for _ in range(args.starts if args.reference else 0):
            starts["velmora"].append(time_start(display, [args.velmora], "Velmora",
                                                velmora_whole))
            starts["points"].append(time_start(display, [args.reference], "Points",
                                               points_whole))
        programs.append(Program("velmora", [args.velmora], "Velmora", display))
        programs[-1].stop()
        if args.floor:
            programs.append(Program("floor", [args.floor, "--at", "0", "0"], "Floor", display))
            programs[-1].stop()
        if args.reference:
            programs.append(Program("points", [args.reference, "--at", str(SCREEN[0] - 620), "0"],
                                    "Points", display))
            programs[-1].stop()
        # The bottom corners, clear of the others and of the parked pointer's last row.
        corners = [(0, SCREEN[1] - 480), (SCREEN[0] - 620, SCREEN[1] - 480)]
        for number, (variant, corner) in enumerate(zip(args.variant, corners), start=2):
            programs.append(Program(f"velmora{number}", [variant], "Velmora", display, corner))
            programs[-1].stop()
        park_pointer(display)
        for program in programs:
            program.resume()
            time.sleep(args.warmup)
            program.stop()
        for round_ in range(args.rounds):
            for program in programs:
                program.measure((xvfb.pid,), args.settle, args.seconds)
                if args.verbose:
                    s = program.slices[-1]
                    print(f"round {round_ + 1:2d} {program.kind:8s} cpu {s['cpu_ns'] / 1e6:6.1f} ms"
                          f"  X {s['x_ns'] / 1e6:6.1f} ms  {s['frames']:4d} frames"
                          f"  {per_frame_us(s):6.1f} us/frame", flush=True)
    finally:
        for program in programs:
            program.finish()
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()

    print(f"{args.rounds} alternating slices of {args.seconds:g} s each\n")
    for number, variant in enumerate(args.variant, start=2):
        print(f"velmora{number} is {variant}")
    print(f"{'program':8s} {'CPU/frame (program)':>20s} {'CPU/frame (X)':>14s} {'fps':>7s}"
          f" {'CPU+X per frame':>16s} {'peak RSS':>9s}  exit")
    totals = {}
    for program in programs:
        t = totals[program.kind] = program.totals()
        print(f"{program.kind:8s} {t['program_us']:17.1f} us {t['x_us']:11.1f} us {t['fps']:7.1f}"
              f" {t['total_us']:13.1f} us {program.rss_mib:6.1f} MiB  {program.exit}")
    # Slices of one round ran back to back, so their ratio is the least exposed to drift.
    print()
    floor = next((p for p in programs if p.kind == "floor"), None)
    for program in programs:
        if floor and program is not floor:
            print_ratio(program, floor, totals)
    points = next((p for p in programs if p.kind == "points"), None)
    for program in programs:
        if points and program.kind.startswith("velmora"):
            print_ratio(program, points, totals)
    if starts["velmora"]:
        print()
        for kind, times in starts.items():
            ms = sorted(t * 1e3 for t in times)
            print(f"{kind}: start to first whole frame, {len(ms)} starts: median "
                  f"{statistics.median(ms):.0f} ms (least {ms[0]:.0f}, most {ms[-1]:.0f})")


def print_ratio(program, other, totals, display="X server"):
    paired = [per_frame_us(p) / per_frame_us(o) for p, o in zip(program.slices, other.slices)]
    quartiles = statistics.quantiles(paired, n=4)
    print(f"ratio {program.kind} / {other.kind} (program + {display} CPU per frame): "
          f"{totals[program.kind]['total_us'] / totals[other.kind]['total_us']:.2f} over all"
          f" slices; paired slices median {statistics.median(paired):.2f}"
          f" (quartiles {quartiles[0]:.2f}..{quartiles[2]:.2f})")


if __name__ == "__main__":
    sys.exit(main())
