#pragma once

// What SDL does not tell about an X11 window; kept apart because Xlib's headers define macros
// that clash with ordinary names.

struct SDL_Window;

// Whether a window manager runs on the window's X display (it then frames the window and says
// how thick the frame is). False off X11.
bool X11WindowManagerRuns(SDL_Window* window);
