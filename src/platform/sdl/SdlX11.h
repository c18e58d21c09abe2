#pragma once

// What SDL does not tell about an X11 window; kept apart because Xlib's headers define macros
// that clash with ordinary names.

struct SDL_Window;

// Whether a window manager runs on the window's X display (it then frames the window and says
// how thick the frame is). False off X11.
bool X11WindowManagerRuns(SDL_Window* window);

// The pixels per inch the X display named by DISPLAY asks for through its Xft.dpi resource, 96
// when it sets none. Opens a short-lived connection of its own, as no window exists yet when the
// form sizes itself.
double X11PixelsPerInch();

// The Xft.dpi value in a resource string as the X server holds it (RESOURCE_MANAGER), read the
// way Xft reads it; 0 when it is missing or not a positive number.
double XftDpiFromResources(const char* resources);
