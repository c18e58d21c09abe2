#!/usr/bin/env python3
"""The real program whose render thread cannot start: its first thread start throws
std::bad_alloc (a preloaded pthread_create). The window must stay up, black and steerable, and
close at once with status 0.

usage: thread_start_test.py fails VELMORA PRELOAD
"""

import os
import sys

from livelib import (BLACK, CLIENT, CLOSE_BOUND, START_DEADLINE, Session, capture, check,
                     check_clean_exit, main, run, time_to_exit, wait_for, wait_window,
                     WindowManagerClose, x_env)


def thread_starts(log):
    """The thread starts the preloaded library has seen so far, in order."""
    try:
        with open(log) as lines:
            return lines.read().split()
    except FileNotFoundError:
        return []


def case_fails(exe, preload):
    with Session() as session:
        display = session.start_xvfb()
        session.start_openbox(display)
        env = x_env(display)
        env["LD_PRELOAD"] = os.path.abspath(preload)
        log = os.path.join(session.tmp, "thread-starts")
        env["FAIL_THREAD_START_LOG"] = log
        proc = session.start_velmora(exe, env)
        window = wait_window(display, proc)
        wait_for(lambda: thread_starts(log), START_DEADLINE, "the render thread's start")
        # A key that makes the steering repaint: the window stays black, no thread draws in it.
        run(display, "xdotool", "key", "--window", str(window), "Left")
        check(proc.poll() is None, f"the program ended with status {proc.returncode}")
        image = capture(display, window)
        check(image is not None, "cannot read the window's pixels")
        colours = image.colours()
        check(set(colours) == {BLACK} and image.width * image.height == CLIENT[0] * CLIENT[1],
              f"the window is not all black: {colours.most_common(4)}")

        # Nothing to wait for: no 200 ms look at a thread that never ran, let alone a hang.
        with WindowManagerClose(display) as close:
            took = time_to_exit(proc, lambda: close(window))
        check_clean_exit(proc)
        check(took <= CLOSE_BOUND, f"closing took {took:.3f} s, more than {CLOSE_BOUND} s")
        with open(proc.err_path, errors="replace") as err:
            text = err.read().strip()
        check(text == "", f"the program wrote: {text}")
        # The one failed start, and no other: neither a second attempt nor a thread of the
        # closing.
        starts = thread_starts(log)
        check(starts == ["failed"], f"thread starts after the failed one: {starts[1:]}")


CASES = {"fails": case_fails}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
