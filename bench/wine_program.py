#!/usr/bin/env python3
"""Whole-program cost of the Windows build under Wine beside the least GDI program, in one run.

The Windows counterpart of whole_program.py, and measured the same way: Xvfb with openbox, a
Wine prefix of the run's own, and both programs up at once in windows apart: Velmora (centred)
and bench/gdi_points.exe (the least Win32 program that erases its 500 points and draws 500 new
ones with SetPixelV each frame, then sleeps 10 ms). They take turns in short slices, the other
one stopped (SIGSTOP), so the machine's drift in speed falls on both alike. Each slice counts
the program's CPU, the X server's and the wineserver's (/proc/*/schedstat) and the frames drawn.
gdi_points keeps its frame count in a file mapped shared. Velmora has no such counter, and its
render thread's context switches are no count either (a frame may or may not wait on the
wineserver besides its sleep), so its frames are the render thread's time off the processor
over the length of one frame's Sleep(10) under this Wine, which gdi_points measures: its time
off the processor over its counted frames. Both also wait briefly on the wineserver now and
then; that makes the figure a fraction of a percent approximate.

With --variant, another build of Velmora takes its turns too, moved to the bottom left corner,
so that a change can be weighed against the build it replaces in one run.

Then the start time with the wineserver already running: from starting `wine64 velmora.exe` to
its window being mapped, and to the first capture showing the whole gray box and the stars;
gdi_points' start to its mapped window, in turns with Velmora's, is what any program's start
costs under this Wine on this machine.

Usage: bench/wine_program.py --velmora BUILD/velmora.exe --points BUILD/bench/gdi_points.exe
                             [--rounds 20] [--seconds 1] [--starts 10] [--variant OTHER/velmora.exe]
"""
import argparse
import os
import signal
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "live"))
from livelib import (GRAY, WHITE, WINE, Session, Wine, capture, find_window,  # noqa: E402
                     outline, run, wait_for)
from whole_program import SCREEN, cpu_ns, per_frame_us, status_field  # noqa: E402

STARTS_DEADLINE = 30.0


def thread_busy_ns(pid, tid):
    """Time the thread ran or waited to run (/proc schedstat), nanoseconds."""
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        run_ns, wait_ns = f.read().split()[:2]
    return int(run_ns) + int(wait_ns)


def render_thread(pid):
    # The thread but the main one that switches away most: the render thread, which sleeps
    # after every frame.
    return max((task for task in os.listdir(f"/proc/{pid}/task") if int(task) != pid),
               key=lambda task: status_field(pid, "voluntary_ctxt_switches", task))


class Program:
    """One program's window and its slices. `frames` counts its frames exactly where it can
    (gdi_points); otherwise None, and the frames are worked out from its drawing thread's time
    asleep once gdi_points has shown how long one Sleep(10) takes under this Wine."""

    def __init__(self, kind, proc, display, drawing_thread, frames=None):
        self.kind = kind
        self.proc = proc
        wait_for(lambda: find_window(display, proc.pid), STARTS_DEADLINE, f"the {kind} window")
        self.drawing_thread = drawing_thread
        self.thread = None
        self.frames = frames
        self.slices = []

    def stop(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def sample(self, others):
        return {"cpu_ns": cpu_ns(self.proc.pid), "x_ns": cpu_ns(others[0]),
                "server_ns": cpu_ns(others[1]), "frames": self.frames() if self.frames else 0,
                "busy_ns": thread_busy_ns(self.proc.pid, self.thread), "t_ns": time.monotonic_ns()}

    def measure(self, others, settle, seconds):
        self.thread = self.thread or self.drawing_thread()
        self.resume()
        time.sleep(settle)
        before = self.sample(others)
        time.sleep(seconds)
        after = self.sample(others)
        self.stop()
        self.slices.append({key: after[key] - before[key] for key in before})

    def asleep_ns(self, s):
        return s["t_ns"] - s["busy_ns"]

    def count_frames(self, sleep_ns):
        if not self.frames:
            for s in self.slices:
                s["frames"] = self.asleep_ns(s) / sleep_ns

    def totals(self):
        frames = sum(s["frames"] for s in self.slices)
        per_frame = {key: sum(s[key] for s in self.slices) / 1e3 / frames
                     for key in ("cpu_ns", "x_ns", "server_ns")}
        per_frame["total"] = sum(per_frame.values())
        per_frame["fps"] = frames / (sum(s["t_ns"] for s in self.slices) / 1e9)
        return per_frame


def slice_us(s):
    return per_frame_us({"cpu_ns": s["cpu_ns"] + s["server_ns"], "x_ns": s["x_ns"],
                         "frames": s["frames"]})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--points", required=True)
    parser.add_argument("--variant", help="another build of velmora.exe, measured beside it")
    parser.add_argument("--rounds", type=int, default=20, help="slices of each program")
    parser.add_argument("--seconds", type=float, default=1, help="length of one slice")
    parser.add_argument("--settle", type=float, default=0.2)
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--starts", type=int, default=10, help="timed starts of Velmora")
    parser.add_argument("--verbose", action="store_true", help="print every slice")
    args = parser.parse_args()

    with Session() as session:
        display = session.start_xvfb(SCREEN)
        session.start_openbox(display)
        wine = Wine(session, display)
        xvfb = next(p for p in session.processes if p.args[0] == "Xvfb")
        others = (xvfb.pid, wine.server.pid)

        count_path = os.path.join(session.tmp, "points.count")
        velmora = wine.start(args.velmora)
        points = session.start("points", [WINE, args.points, "--at", "0", "0", "--count",
                                          "Z:" + count_path.replace("/", "\\")], env=wine.env)

        def points_frames():
            with open(count_path, "rb") as f:
                return struct.unpack("<q", f.read(8))[0]
        programs = [Program("velmora", velmora, display, lambda: render_thread(velmora.pid)),
                    Program("gdi", points, display, lambda: points.pid, points_frames)]
        if args.variant:
            other = wine.start(args.variant)
            programs.append(Program("velmora2", other, display, lambda: render_thread(other.pid)))
            # Clear of the centred one and of gdi_points in the top left corner.
            run(display, "xdotool", "windowmove", str(find_window(display, other.pid)), "0",
                str(SCREEN[1] - 480))
        for program in programs:
            program.stop()
        run(display, "xdotool", "mousemove", "0", str(SCREEN[1] - 1))
        for program in programs:
            program.resume()
            time.sleep(args.warmup)
            program.stop()
        for round_ in range(args.rounds):
            for program in programs:
                program.measure(others, args.settle, args.seconds)
                if args.verbose:
                    s = program.slices[-1]
                    print(f"round {round_ + 1:2d} {program.kind:8s} cpu {s['cpu_ns'] / 1e6:6.1f} ms"
                          f"  X {s['x_ns'] / 1e6:6.1f} ms  wineserver {s['server_ns'] / 1e6:5.1f} ms"
                          f"  drawing thread asleep {program.asleep_ns(s) / 1e6:6.1f} ms"
                          f"  {s['frames']:4d} frames counted", flush=True)
        box = gray_box(capture(display, find_window(display, velmora.pid)))
        for program in programs:
            program.rss_mib = status_field(program.proc.pid, "VmHWM") / 1024
            program.resume()
        for program in programs:
            run(display, "wmctrl", "-i", "-c", str(find_window(display, program.proc.pid)))
            program.proc.wait(timeout=10)

        # Turns again, so that drift falls on both; gdi_points shows what any Windows program's
        # start costs under this Wine.
        mapped, drawn, gdi_mapped = [], [], []
        for _ in range(args.starts):
            m, d = time_start(display, wine, [args.velmora], box)
            mapped.append(m)
            drawn.append(d)
            gdi_mapped.append(time_start(display, wine, [args.points])[0])

    gdi = programs[1]
    sleep_ns = statistics.median(gdi.asleep_ns(s) / s["frames"] for s in gdi.slices)
    for program in programs:
        program.count_frames(sleep_ns)
    print(f"{args.rounds} alternating slices of {args.seconds:g} s each, under Wine; one frame's"
          f" sleep (gdi_points, median) {sleep_ns / 1e6:.3f} ms\n")
    print(f"{'program':8s} {'CPU/frame':>10s} {'X/frame':>9s} {'wineserver':>11s} {'fps':>6s}"
          f" {'total/frame':>12s} {'peak RSS':>9s}")
    totals = {}
    for program in programs:
        t = totals[program.kind] = program.totals()
        print(f"{program.kind:8s} {t['cpu_ns']:7.1f} us {t['x_ns']:6.1f} us {t['server_ns']:8.1f} us"
              f" {t['fps']:6.1f} {t['total']:9.1f} us {program.rss_mib:6.1f} MiB")
    if args.variant:
        print(f"\nvelmora2 is {args.variant}")
    for program in programs:
        if program is gdi:
            continue
        paired = [slice_us(v) / slice_us(g) for v, g in zip(program.slices, gdi.slices)]
        quartiles = statistics.quantiles(paired, n=4)
        print(f"\nratio {program.kind} / gdi (program + X server + wineserver CPU per frame): "
              f"{totals[program.kind]['total'] / totals['gdi']['total']:.2f} over all slices; "
              f"paired slices median {statistics.median(paired):.2f} (quartiles "
              f"{quartiles[0]:.2f}..{quartiles[2]:.2f})")
    print(f"\nstart, wineserver running ({args.starts} starts): window mapped after median "
          f"{statistics.median(mapped) * 1e3:.0f} ms (min {min(mapped) * 1e3:.0f}, max "
          f"{max(mapped) * 1e3:.0f}); first whole frame seen after median "
          f"{statistics.median(drawn) * 1e3:.0f} ms (min {min(drawn) * 1e3:.0f}, max "
          f"{max(drawn) * 1e3:.0f}); gdi_points' window mapped after median "
          f"{statistics.median(gdi_mapped) * 1e3:.0f} ms")


def gray_box(image):
    """The corners of the gray box in a whole frame."""
    gray = image.positions(GRAY)
    xs, ys = [x for x, _ in gray], [y for _, y in gray]
    return (min(xs), min(ys), max(xs), max(ys))


def time_start(display, wine, argv, box=None):
    """One start: seconds until the window is mapped, and, given the box, until a capture shows
    a whole frame (the whole gray box, and stars). Closes it again."""
    started = time.monotonic()
    proc = wine.start(*argv)
    window = wait_for(lambda: find_window(display, proc.pid), STARTS_DEADLINE, "the window")
    mapped = time.monotonic() - started
    if box is None:
        run(display, "wmctrl", "-i", "-c", str(window))
        proc.wait(timeout=10)
        return mapped, None

    def whole_frame():
        image = capture(display, window)
        return image is not None and len(image.positions(WHITE)) > 50 and \
            outline(*box) <= set(image.positions(GRAY))
    wait_for(whole_frame, STARTS_DEADLINE, "the first whole frame", interval=0.005)
    drawn = time.monotonic() - started
    run(display, "wmctrl", "-i", "-c", str(window))
    proc.wait(timeout=10)
    return mapped, drawn


if __name__ == "__main__":
    sys.exit(main())
