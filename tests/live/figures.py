#!/usr/bin/env python3
"""Measures the real window under Xvfb and openbox and prints the figures; asserts nothing.

  start to window: from starting the process to its window being mapped
  start to first frame: to the first screenshot showing stars and the whole gray box (a
      screenshot takes some 80 ms, which bounds the resolution)
  CPU: the process's user + system time over 5 s of running, as a share of one core
  close: from asking openbox to close the window (wmctrl) to the process's exit

usage: figures.py VELMORA [RUNS]
"""

import os
import sys
import time

from livelib import Session, box_for, run, wait_exit, wait_frame, wait_window, x_env

OUTER = (588, 397)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(exe):
    with Session() as session:
        display = session.start_xvfb()
        session.start_openbox(display)
        started = time.monotonic()
        proc = session.start_velmora(exe, x_env(display))
        window = wait_window(display, proc)
        mapped = time.monotonic()
        wait_frame(display, window, proc, box_for(OUTER))
        drawn = time.monotonic()

        cpu_before, wall_before = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(5)
        cpu = (cpu_seconds(proc.pid) - cpu_before) / (time.monotonic() - wall_before)

        asked = time.monotonic()
        run(display, "wmctrl", "-i", "-c", str(window))
        status = wait_exit(proc)
        closed = time.monotonic()
        return {"start to window ms": (mapped - started) * 1000,
                "start to first frame ms": (drawn - started) * 1000,
                "CPU % of a core": cpu * 100,
                "close ms": (closed - asked) * 1000,
                "exit status": status}


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for i in range(runs):
        figures = measure(exe)
        print(f"run {i + 1}: " + ", ".join(f"{k} {v:.1f}" if isinstance(v, float) else f"{k} {v}"
                                           for k, v in figures.items()))


if __name__ == "__main__":
    main()
