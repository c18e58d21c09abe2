#pragma once

// What SDL does not tell about a Wayland window; kept apart from the rest like SdlX11.h.

struct SDL_Window;
struct wl_display;

// Whether the window's connection to its Wayland compositor has failed, the compositor gone
// away for one. SDL reports such a loss only as a request to quit. False off Wayland.
bool WaylandConnectionFailed(SDL_Window* window);

// The window's connection to its Wayland compositor; null off Wayland.
wl_display* WaylandDisplayOf(SDL_Window* window);
