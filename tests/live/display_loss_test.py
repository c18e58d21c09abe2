#!/usr/bin/env python3
"""The X server dies under the program: Velmora must end promptly, with one clear line on
stderr and a non-zero status, neither crashing nor hanging.

usage: display_loss_test.py CASE VELMORA
  drawing   the server is killed while frames are being drawn and keys steer
  starting  the server is killed at several moments of the program's start-up
"""

import os
import signal
import sys
import time

from livelib import (EXIT_DEADLINE, Session, box_for, check, main, run, sanitizer_report,
                     wait_exit, wait_frame, wait_window, x_env)

OUTER = (588, 397)  # client plus openbox's frame


def desktop_env(session, display):
    """What a desktop session gives a program: its display and a runtime directory."""
    env = x_env(display)
    runtime = os.path.join(session.tmp, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    return env


def kill_server_and_check(session, proc, *, lost_line_required):
    xvfb = session.processes[0]
    os.kill(xvfb.pid, signal.SIGKILL)
    xvfb.wait()
    killed = time.monotonic()
    status = wait_exit(proc, EXIT_DEADLINE)
    took = time.monotonic() - killed
    with open(proc.err_path, errors="replace") as err:
        text = err.read()
    lines = [line for line in text.splitlines() if line.strip()]
    report = sanitizer_report(proc)
    check(not report, f"sanitizer report:\n{report}")
    check(status > 0, f"exit status {status}" + (" (killed by a signal)" if status < 0 else ""))
    check(len(lines) == 1 and lines[0].startswith("velmora: "),
          f"expected one line on stderr, got {lines}")
    if lost_line_required:
        check("lost the connection to the display" in lines[0], f"unclear message: {lines[0]}")
    print(f"ended {took:.2f} s after the server died, status {status}: {lines[0]}")


def case_drawing(exe):
    with Session() as session:
        display = session.start_xvfb()
        session.start_openbox(display)
        proc = session.start_velmora(exe, desktop_env(session, display))
        window = wait_window(display, proc)
        wait_frame(display, window, proc, box_for(OUTER))
        run(display, "xdotool", "key", "--window", str(window), "--repeat", "20", "--delay", "5",
            "Left")
        kill_server_and_check(session, proc, lost_line_required=True)


def case_starting(exe):
    # Anywhere in start-up: the failure may surface as a lost connection or as a step of the
    # window's set-up that could not be done; either way one line and a non-zero status.
    for delay in (0.0, 0.05, 0.15, 0.3, 0.6):
        with Session() as session:
            display = session.start_xvfb()
            session.start_openbox(display)
            proc = session.start_velmora(exe, desktop_env(session, display))
            time.sleep(delay)  # the moment of the kill, not a wait for something to happen
            if proc.poll() is not None:
                check(False, f"velmora exited with {proc.returncode} before the server died")
            print(f"killing the server {delay:.2f} s after the start:", end=" ")
            kill_server_and_check(session, proc, lost_line_required=False)


CASES = {"drawing": case_drawing, "starting": case_starting}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
