#pragma once

#include <chrono>
#include <functional>

#include "platform/sdl/DisplayChoice.h"

// How long the compositor has to answer ProbeWaylandDisplay.
inline constexpr std::chrono::seconds kWaylandAnswerTime{5};

// How the compositor WAYLAND_DISPLAY names meets a short-lived connection of this function's own,
// within kWaylandAnswerTime. Forks: to be called before the program starts any other thread.
WaylandAnswer ProbeWaylandDisplay();

// The longest libdecor may take to start in LibdecorStartsQuietly (its plugin asks the session
// bus for the cursor settings) before it is counted out.
inline constexpr std::chrono::seconds kLibdecorStartTime{5};

// Whether libdecor starts with a decoration plugin and without a word on stderr, as SDL's Wayland
// driver would start it where the compositor draws no decorations. libdecor prints where it finds
// no plugin (LIBDECOR_PLUGIN_DIR, else its own folder, is missing or holds none) and where one
// fails to load; rather than a copy of its search, this is its own start, in a child process with
// this one's environment and files, on a connection of its own to the compositor SDL will use
// (with WAYLAND_SOCKET, which can be used once only, on one with nothing behind it). Forks: to be
// called before the program starts any other thread.
bool LibdecorStartsQuietly();

// Before SDL's Wayland driver starts: unless SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR holds the user's
// choice, keeps SDL from starting libdecor (sets it to 0) where `startsQuietly` says libdecor
// would print. The window is the same without it: SDL then asks for no decorations, and libdecor
// without a plugin would draw none either.
void KeepLibdecorQuiet(const std::function<bool()>& startsQuietly);
