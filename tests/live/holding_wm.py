#!/usr/bin/env python3
"""A window manager that answers a window's request to be mapped only once the request comes
again, as openbox 3.6 does with a request that came while it was starting (it holds it until some
other event reaches it). Moves and resizes nothing. Prints "ready" once it holds the root
window's substructure redirection. Standard library only.

usage: holding_wm.py   (the display from DISPLAY)
"""

import ctypes
import ctypes.util
import sys

MAP_REQUEST = 20
SUBSTRUCTURE_REDIRECT = 1 << 20


class _XMapRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong),
                ("window", ctypes.c_ulong)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmaprequest", _XMapRequestEvent),
                ("pad", ctypes.c_long * 24)]


def main():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]

    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("holding_wm: cannot open the display")
    # Xlib ends the process if another client holds the redirection already.
    xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), SUBSTRUCTURE_REDIRECT)
    xlib.XSync(display, 0)
    print("ready", flush=True)
    held = set()
    event = _XEvent()
    while True:
        xlib.XNextEvent(display, ctypes.byref(event))
        if event.type != MAP_REQUEST:
            continue
        window = event.xmaprequest.window
        if window in held:
            xlib.XMapWindow(display, window)
            xlib.XFlush(display)
        else:
            held.add(window)


if __name__ == "__main__":
    main()
