#!/usr/bin/env python3
"""A long run of the real window under Xvfb and openbox: random keys (auto-repeat bursts held
down included), the window unmapped and mapped again, other windows laid over it, and finally a
close through the window manager. The program must exit with status 0, its peak resident memory
must stay flat after the first seconds (growth under 1 MiB), and the last screenshot must still
show stars and the gray box.

usage: soak_test.py VELMORA
VELMORA_SOAK_SECONDS sets the length (default 20); VELMORA_SOAK_SEED the random schedule.
"""

import os
import random
import sys
import time

from livelib import (Session, box_for, check, main, run, sanitizer_report, wait_exit,
                     wait_frame, wait_window, x_env)

OUTER = (588, 397)  # client plus openbox's frame
KEYS = ["Left", "Right", "Up", "Down", "Escape", "Tab", "a", "space", "Return"]
WARM_UP = 5.0  # seconds before the peak is taken as the baseline
GROWTH_LIMIT_KIB = 1024


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def address_sanitized(exe):
    # AddressSanitizer keeps freed memory in quarantine, so its peak grows by design; the plain
    # and thread builds check the peak, this one checks for leaks at exit instead.
    with open(exe, "rb") as binary:
        return b"__asan_init" in binary.read()


def case_soak(exe):
    seconds = float(os.environ.get("VELMORA_SOAK_SECONDS", "20"))
    seed = int(os.environ.get("VELMORA_SOAK_SEED", "1"))
    rng = random.Random(seed)
    with Session() as session:
        display = session.start_xvfb()
        session.start_openbox(display)
        proc = session.start_velmora(exe, x_env(display))
        window = str(wait_window(display, proc))
        box = box_for(OUTER)
        wait_frame(display, int(window), proc, box)
        started = time.monotonic()
        baseline = None
        actions = {"keys": 0, "held": 0, "unmap": 0, "cover": 0}

        while time.monotonic() - started < seconds:
            check(proc.poll() is None, f"velmora exited with {proc.returncode} during the run")
            if baseline is None and time.monotonic() - started >= WARM_UP:
                baseline = peak_rss_kib(proc.pid)
            action = rng.choice(["keys", "keys", "held", "unmap", "cover"])
            actions[action] += 1
            if action == "keys":
                run(display, "xdotool", "key", "--window", window, "--repeat",
                    str(rng.randint(1, 30)), "--delay", str(rng.randint(1, 30)), rng.choice(KEYS))
            elif action == "held":  # the server's auto-repeat while the key is down
                key = rng.choice(KEYS[:5])
                run(display, "xdotool", "keydown", "--window", window, key)
                time.sleep(rng.uniform(0.2, 1.0))
                run(display, "xdotool", "keyup", "--window", window, key)
            elif action == "unmap":
                run(display, "xdotool", "windowunmap", "--sync", window)
                time.sleep(rng.uniform(0.0, 0.3))
                run(display, "xdotool", "windowmap", "--sync", window)
                run(display, "xdotool", "windowactivate", window)
            else:  # another window over part of ours, then gone again
                x, y = rng.randint(200, 500), rng.randint(150, 400)
                cover = session.start("xmessage", ["xmessage", "-geometry", f"+{x}+{y}",
                                                   "covering the stars"], env=x_env(display))
                time.sleep(rng.uniform(0.2, 0.8))
                cover.terminate()
                cover.wait()
            time.sleep(rng.uniform(0.0, 0.2))

        if baseline is None:
            baseline = peak_rss_kib(proc.pid)
        final_peak = peak_rss_kib(proc.pid)
        run(display, "xdotool", "windowactivate", window)
        last = wait_frame(display, int(window), proc, box)  # stars and the whole box
        run(display, "wmctrl", "-i", "-c", window)
        status = wait_exit(proc)

        print(f"{seconds:.0f} s from seed {seed}: {actions}; peak RSS {baseline} KiB after "
              f"{WARM_UP:.0f} s, {final_peak} KiB at the end; last frame has "
              f"{len(last.positions((255, 255, 255)))} star pixels")
        report = sanitizer_report(proc)
        check(not report, f"sanitizer report:\n{report}")
        check(status == 0, f"exit status {status}")
        if address_sanitized(exe):
            print("peak RSS not checked: AddressSanitizer's quarantine grows it")
            return
        check(final_peak - baseline < GROWTH_LIMIT_KIB,
              f"peak RSS grew by {final_peak - baseline} KiB after the first {WARM_UP:.0f} s")


if __name__ == "__main__":
    sys.exit(main({"soak": case_soak}, sys.argv))
