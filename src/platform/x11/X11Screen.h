#pragma once

// What the X server's answers mean for the window, as plain functions of them; no Xlib or XCB
// header in here.

#include "platform/Types.h"

// The Xft.dpi value in a resource string as the X server holds it (RESOURCE_MANAGER on the
// first screen's root window), read the way Xft reads it, through Xlib's resource manager; 0
// when it is missing or not a positive number.
double XftDpiFromResources(const char* resources);

// The extents a frame window's geometry gives around a client area. `frame`: the frame's outer
// corner and its inside size, with its border `frameBorder` wide on every side; `client`: the
// client area's corner on the root and its size.
FrameExtents FrameExtentsAround(TPoint frameCorner, TSize frameInside, int frameBorder,
                                TPoint clientCorner, TSize client);
