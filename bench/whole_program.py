#!/usr/bin/env python3
"""Whole-program cost of Velmora beside a floor program, in one run on one X server.

Starts Xvfb (and openbox, as a desktop would have), then alternates Velmora and the floor
program (the least SDL2 program that writes 1000 pixels a frame and presents the whole window
surface) several times. For each run it measures, over a fixed window after a warm-up: the
program's CPU, the X server's CPU (both from /proc/*/schedstat, nanoseconds), frames per second
and peak RSS (VmHWM). Velmora's frames are its render thread's pauses (one voluntary context
switch per frame); the floor program reports its own frame count on SIGUSR1.

Usage: bench/whole_program.py --velmora BUILD/velmora --floor BUILD/bench/floor [--rounds 3] [--seconds 10]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total


def status_field(pid, name, task=None):
    path = f"/proc/{pid}/task/{task}/status" if task else f"/proc/{pid}/status"
    with open(path) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def render_thread_pauses(pid):
    """Voluntary context switches of the busiest non-main thread: one per frame's pause."""
    best = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        if int(task) == pid:
            continue
        best = max(best, status_field(pid, "voluntary_ctxt_switches", task))
    return best


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {what}")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def window_shown(display, name):
    result = subprocess.run(["xdotool", "search", "--name", f"^{name}$"],
                            env=dict(os.environ, DISPLAY=display), capture_output=True)
    return result.returncode == 0 and result.stdout.strip() != b""


def measure(kind, command, display, xvfb_pid, warmup, seconds):
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        wait_for(lambda: window_shown(display, "Velmora" if kind == "velmora" else "Floor"), 10,
                 f"the {kind} window")
        time.sleep(warmup)
        if kind == "floor":
            proc.send_signal(signal.SIGUSR1)
            frames0 = int(proc.stdout.readline())
        else:
            frames0 = render_thread_pauses(proc.pid)
        cpu0, x0, t0 = cpu_ns(proc.pid), cpu_ns(xvfb_pid), time.monotonic()
        time.sleep(seconds)
        cpu1, x1, t1 = cpu_ns(proc.pid), cpu_ns(xvfb_pid), time.monotonic()
        if kind == "floor":
            proc.send_signal(signal.SIGUSR1)
            frames1 = int(proc.stdout.readline())
        else:
            frames1 = render_thread_pauses(proc.pid)
        rss = status_field(proc.pid, "VmHWM")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    frames = frames1 - frames0
    elapsed = t1 - t0
    return {
        "cpu_ms": (cpu1 - cpu0) / 1e6,
        "x_ms": (x1 - x0) / 1e6,
        "fps": frames / elapsed,
        "per_frame_ms": ((cpu1 - cpu0) + (x1 - x0)) / 1e6 / max(frames, 1),
        "rss_mib": rss / 1024,
        "exit": proc.returncode,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--warmup", type=float, default=2)
    parser.add_argument("--no-wm", action="store_true", help="run without a window manager")
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    wm = None
    try:
        if not args.no_wm and shutil.which("openbox"):
            wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        results = {"velmora": [], "floor": []}
        for round_ in range(args.rounds):
            for kind, command in (("velmora", [args.velmora]), ("floor", [args.floor])):
                r = measure(kind, command, display, xvfb.pid, args.warmup, args.seconds)
                results[kind].append(r)
                print(f"round {round_ + 1} {kind:8s} cpu {r['cpu_ms']:8.1f} ms  X {r['x_ms']:8.1f} ms"
                      f"  {r['fps']:6.1f} fps  {r['per_frame_ms'] * 1000:7.1f} us/frame"
                      f"  peak RSS {r['rss_mib']:5.1f} MiB  exit {r['exit']}", flush=True)
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()

    print()
    print(f"{'program':8s} {'CPU/frame (program)':>20s} {'CPU/frame (X)':>14s} {'fps':>7s}"
          f" {'CPU+X per frame':>16s} {'peak RSS':>9s}")
    medians = {}
    for kind, runs in results.items():
        fps = statistics.median(r["fps"] for r in runs)
        program = statistics.median(r["cpu_ms"] / (r["fps"] * args.seconds) for r in runs)
        server = statistics.median(r["x_ms"] / (r["fps"] * args.seconds) for r in runs)
        total = statistics.median(r["per_frame_ms"] for r in runs)
        rss = max(r["rss_mib"] for r in runs)
        medians[kind] = total
        print(f"{kind:8s} {program * 1000:17.1f} us {server * 1000:11.1f} us {fps:7.1f}"
              f" {total * 1000:13.1f} us {rss:6.1f} MiB")
    # Paired rounds ran back to back, so their ratio is less exposed to the machine's drift.
    paired = [v["per_frame_ms"] / f["per_frame_ms"] for v, f in zip(results["velmora"], results["floor"])]
    print(f"\nratio Velmora / floor (program + X server CPU per frame): "
          f"{medians['velmora'] / medians['floor']:.2f} of the medians; per round "
          f"{', '.join(f'{r:.2f}' for r in paired)}; median {statistics.median(paired):.2f}")


if __name__ == "__main__":
    sys.exit(main())
