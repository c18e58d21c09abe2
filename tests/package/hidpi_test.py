#!/usr/bin/env python3
"""The window follows the desktop's pixels per inch (the Xft.dpi resource): its client area grows
by the height of a line of its font over 13, and the gray box lands where the outer size puts it.

Usage: hidpi_test.py PATH_TO_VELMORA
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from xdesktop import START_DEADLINE, Desktop, LiveTestFailure, check, errors, wait_for

GRAY = (0x80, 0x80, 0x80)

# Xft.dpi, the line height it gives (13 at 96), the client size that follows.
CASES = [
    (None, (586, 376)),
    (192, (1172, 752)),
    (144, (902, 578)),  # a line of 19.5 rounds to 20
]


def box_outline(outer_width, outer_height):
    """The pixels of the gray box, drawn around a quarter to three quarters of the outer size
    from the resting vanishing point; rounding ties to even, as the program does."""
    cx, cy = outer_width / 2, outer_height / 2
    left, right, top, bottom = round(cx / 2), round(cx * 1.5), round(cy / 2), round(cy * 1.5)
    pixels = {(x, y) for x in range(left, right + 1) for y in (top, bottom)}
    pixels |= {(x, y) for y in range(top, bottom + 1) for x in (left, right)}
    return pixels


def check_dpi(velmora, dpi, client):
    resources = f"Xft.dpi:\t{dpi}\n" if dpi else None
    screen = (1600, 1200)
    with Desktop(size=screen, resources=resources) as desktop:
        process = desktop.launch([velmora])
        window = desktop.window_of(process)
        x, y, width, height = desktop.geometry(window)
        check((width, height) == client, f"dpi {dpi}: client area {width}x{height}, want {client}")

        left, right, top, bottom = desktop.frame_extents(window)
        outer = (width + left + right, height + top + bottom)
        frame_at = (x - left, y - top)
        centred = ((screen[0] - outer[0]) // 2, (screen[1] - outer[1]) // 2)
        check(frame_at == centred, f"dpi {dpi}: frame at {frame_at}, want {centred}")

        want = {p for p in box_outline(*outer) if p[0] < width and p[1] < height}
        # The first frame comes shortly after the window; until then there is no gray at all.
        gray = wait_for(lambda: desktop.client_pixels(window).where(GRAY), START_DEADLINE,
                        "the gray box")
        check(gray == want, f"dpi {dpi}: box spans {min(gray)}..{max(gray)} ({len(gray)} "
              f"pixels), want {min(want)}..{max(want)} ({len(want)} pixels) for outer size "
              f"{outer}")

        status = desktop.close(window, process)
        check(status == 0, f"dpi {dpi}: exit status {status}: {errors(process)}")
    print(f"dpi {dpi or 'unset'}: client {client[0]}x{client[1]}, outer {outer[0]}x{outer[1]}, "
          f"box {min(want)}..{max(want)}")


def main():
    velmora = sys.argv[1]
    try:
        for dpi, client in CASES:
            check_dpi(velmora, dpi, client)
    except LiveTestFailure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
