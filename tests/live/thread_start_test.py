#!/usr/bin/env python3
"""The real program whose render thread cannot start: its first thread start throws
std::bad_alloc (a preloaded pthread_create). The window must stay up, black and steerable, and
close at once with status 0.

usage: thread_start_test.py fails VELMORA PRELOAD
"""

import os
import sys
import time

from livelib import (BLACK, CLIENT, START_DEADLINE, Session, capture, check, main, run,
                     wait_exit, wait_for, wait_window, x_env)


def case_fails(exe, preload):
    with Session() as session:
        display = session.start_xvfb()
        session.start_openbox(display)
        env = x_env(display)
        env["LD_PRELOAD"] = os.path.abspath(preload)
        mark = os.path.join(session.tmp, "failed")
        env["FAIL_THREAD_START_MARK"] = mark
        proc = session.start_velmora(exe, env)
        window = wait_window(display, proc)
        wait_for(lambda: os.path.exists(mark), START_DEADLINE, "the render thread's start")
        # A key that makes the steering repaint; then time for a few dozen frames, had a thread
        # started after all.
        run(display, "xdotool", "key", "--window", str(window), "Left")
        time.sleep(0.5)
        check(proc.poll() is None, f"the program ended with status {proc.returncode}")
        image = capture(display, window)
        check(image is not None, "cannot read the window's pixels")
        colours = image.colours()
        check(set(colours) == {BLACK} and image.width * image.height == CLIENT[0] * CLIENT[1],
              f"the window is not all black: {colours.most_common(4)}")

        closed = time.monotonic()
        run(display, "wmctrl", "-i", "-c", str(window))
        status = wait_exit(proc)
        took = time.monotonic() - closed
        check(status == 0, f"exit status {status}")
        # Nothing to wait for: no 200 ms look at a thread that never ran, let alone a hang.
        check(took < 2.0, f"closing took {took:.1f} s")
        with open(proc.err_path, errors="replace") as err:
            text = err.read().strip()
        check(text == "", f"the program wrote: {text}")


CASES = {"fails": case_fails}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
