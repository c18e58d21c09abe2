#!/usr/bin/env python3
"""Whole-program cost of Velmora on Wayland, beside the least Wayland client, in turns.

Starts Velmora, the yardstick bench/wayland_points (the least Wayland client that erases its 500
points and draws 500 new ones a frame in shared-memory buffers of an xdg_toplevel, then pauses
10 ms) and each other build given, each on a compositor of its own (on its X11 backend in an Xvfb
of its own, drawing with its CPU renderer, as a compositor without a GPU does), so that no window
covers another: sway by default, which draws both windows' title bars alike, or weston, which
draws none (Velmora's title bar is then libdecor's). It then alternates between them in short
slices as whole_program.py does: the one being measured runs while the others are stopped
(SIGSTOP), and their compositors, given nothing to draw, sleep. For each slice it measures the
program's CPU and its display's, the compositor's and the X server's together (from
/proc/*/schedstat, nanoseconds), and the frames drawn (Velmora's render thread's pauses; the
yardstick reports its count on SIGUSR1); at the end, each program's peak RSS (VmHWM) and threads.

sway refuses to run as root: run by root, the compositors and programs run as `nobody`.

Usage: bench/wayland_program.py --velmora BUILD/velmora --points BUILD/bench/wayland_points
                                [--compositor sway|weston] [--variant OTHER/velmora ...]
                                [--rounds 20] [--seconds 1]
"""
import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

import whole_program
from whole_program import park_pointer, print_ratio, start_xvfb, status_field, wait_for

SOCKET = "velmora-bench"


class Program(whole_program.Program):
    """A program on Wayland: no X window to find, and Velmora's frames counted among the threads
    that kept the program's name; otherwise measured as whole_program.py measures."""

    def __init__(self, kind, command, env, user=None):
        self.kind = kind
        velmora = kind.startswith("velmora")
        self.proc = subprocess.Popen(command, env=env,
                                     stdout=subprocess.DEVNULL if velmora else subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, **as_user(user))
        if velmora:
            wait_for(lambda: len(os.listdir(f"/proc/{self.proc.pid}/task")) > 1, 10,
                     f"the {kind} render thread")
        elif not self.proc.stdout.readline():  # the yardstick's count after its first frame
            raise RuntimeError(f"{kind} drew no frame")
        self.slices = []

    def frames(self):
        if not self.kind.startswith("velmora"):
            return super().frames()
        # Voluntary context switches of the busiest thread other than the main one, among those
        # that kept the program's name: libraries name theirs (Mesa's "llvmpipe-0", say).
        pid = self.proc.pid

        def name(task):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                return f.read().strip()
        return max(status_field(pid, "voluntary_ctxt_switches", task)
                   for task in os.listdir(f"/proc/{pid}/task")
                   if int(task) != pid and name(task) == name(pid))

    def finish(self):
        self.threads = len(os.listdir(f"/proc/{self.proc.pid}/task"))
        super().finish()


def as_user(user):
    return {} if user is None else dict(user=user.pw_uid, group=user.pw_gid, extra_groups=[])


class Display:
    """A compositor of the program's own, on an X server of its own: windows sharing one would
    be placed where the compositor likes, some over others, and the compositor repaints only
    what is not covered. Its files (and a copy of the program, readable by `user`) in a folder
    of its own."""

    def __init__(self, env, name, compositor, user):
        self.home = tempfile.mkdtemp(prefix=f"velmora-bench-{name}-")  # mode 0700
        if user:
            os.chown(self.home, user.pw_uid, user.pw_gid)
        self.env = dict(env, XDG_RUNTIME_DIR=self.home, HOME=self.home)
        self.xvfb, display = start_xvfb()
        compositor_env = dict(self.env, DISPLAY=display)
        if compositor == "sway":
            config = os.path.join(self.home, "config")
            with open(config, "w") as out:
                out.write("xwayland disable\noutput * mode 1280x900 bg #0000c0 solid_color\n")
            os.chmod(config, 0o644)
            self.compositor = subprocess.Popen(
                ["sway", "--config", config],
                env=dict(compositor_env, WLR_BACKENDS="x11", WLR_RENDERER="pixman",
                         WLR_X11_OUTPUTS="1"),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **as_user(user))
        else:
            self.compositor = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", "--width=1280",
                 "--height=900", f"--socket={SOCKET}", "--idle-time=0", "--no-config"],
                env=compositor_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                **as_user(user))
        self.pids = (self.compositor.pid, self.xvfb.pid)

        def socket():
            found = [p for p in glob.glob(os.path.join(self.home, "wayland-*"))
                     if not p.endswith(".lock")] + glob.glob(os.path.join(self.home, SOCKET))
            return found and os.path.basename(found[0])
        wait_for(socket, 10, f"{compositor}'s socket")
        self.socket = socket()
        self.env["WAYLAND_DISPLAY"] = self.socket
        # Off the compositor's output, so that it draws no pointer over the window.
        park_pointer(display)

    def program(self, path):
        copy = os.path.join(self.home, os.path.basename(path))
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
        # Builds from before Velmora's own Wayland window find their stand-in EGL beside them.
        beside = os.path.join(os.path.dirname(path), "velmora-egl.so")
        if os.path.exists(beside):
            shutil.copy(beside, self.home)
            os.chmod(os.path.join(self.home, "velmora-egl.so"), 0o755)
        return copy

    def close(self):
        for process in (self.compositor, self.xvfb):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--points", required=True, help="the least Wayland client drawing the "
                        "same points (bench/wayland_points)")
    parser.add_argument("--compositor", choices=("sway", "weston"), default="sway")
    parser.add_argument("--variant", action="append", default=[],
                        help="another Velmora build, measured as well")
    parser.add_argument("--rounds", type=int, default=20, help="slices of each program")
    parser.add_argument("--seconds", type=float, default=1, help="length of one slice")
    parser.add_argument("--settle", type=float, default=0.2,
                        help="time a resumed program runs before its slice is measured")
    parser.add_argument("--warmup", type=float, default=2)
    args = parser.parse_args()

    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    commands = [("velmora", args.velmora), ("points", args.points),
                *((f"velmora{number}", variant)
                  for number, variant in enumerate(args.variant, start=2))]
    displays = []
    programs = []
    try:
        for kind, command in commands:
            display = Display(env, kind, args.compositor, user)
            displays.append(display)
            programs.append(Program(kind, [display.program(command)], display.env, user))
            programs[-1].stop()
        for program in programs:
            program.resume()
            time.sleep(args.warmup)
            program.stop()
        for _ in range(args.rounds):
            for program, display in zip(programs, displays):
                program.measure(display.pids, args.settle, args.seconds)
    finally:
        for program in programs:
            program.finish()
        for display in displays:
            display.close()

    print(f"{args.rounds} alternating slices of {args.seconds:g} s each, each program on a "
          f"{args.compositor} (pixman) in an Xvfb of its own\n")
    for number, variant in enumerate(args.variant, start=2):
        print(f"velmora{number} is {variant}")
    print(f"{'program':8s} {'CPU/frame (program)':>20s} {'CPU/frame (display)':>19s} {'fps':>7s}"
          f" {'total per frame':>16s} {'peak RSS':>9s} {'threads':>8s}  exit")
    totals = {}
    for program in programs:
        t = totals[program.kind] = program.totals()
        print(f"{program.kind:8s} {t['program_us']:17.1f} us {t['x_us']:16.1f} us {t['fps']:7.1f}"
              f" {t['total_us']:13.1f} us {program.rss_mib:6.1f} MiB {program.threads:8d}"
              f"  {program.exit}")
    print()
    velmora, points = programs[0], programs[1]
    for program in programs:
        if program is not points:
            print_ratio(program, points, totals, "compositor")
    for program in programs[2:]:
        print_ratio(program, velmora, totals, "compositor")


if __name__ == "__main__":
    sys.exit(main())
