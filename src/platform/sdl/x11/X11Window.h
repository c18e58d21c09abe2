#pragma once

// What SDL does not tell about an X11 window, through Xlib on SDL's own display connection; no
// Xlib header in here, as its macros clash with ordinary names.

#include <chrono>
#include <optional>

#include "platform/Types.h"

struct SDL_Window;
struct _XDisplay;

// Before SDL opens its display connection: an X request that the server refuses leaves the
// program running instead of ending it with Xlib's words. Such refusals come from races that
// are nobody's fault, such as SDL focusing its window while a window manager is still starting.
void InstallX11RequestErrorHandler();

// Before SDL opens its display connection: a lost connection ends the process at once with one
// line on stderr and status 1 (ReportConnectionLost), instead of Xlib's default of exiting from
// whichever thread noticed, under the other's feet.
void InstallX11ConnectionLossHandler();

// The rest are called on the UI thread, on SDL's own display connection.

// Offers the window to window managers as a fixed dialog: moved and closed only (no minimise,
// maximise or resize), with a border, a title and a window menu (_MOTIF_WM_HINTS, which SDL
// sets for decorations only), and black wherever it is shown larger than it draws. Before the
// window is first shown: window managers read the hints when they take the window on.
void X11MakeFixedDialog(SDL_Window* window);

// Shows the window and waits until it is mapped, or until `giveUp`. A window
// manager maps the window in its own time and, while it starts or is replaced, may hold the
// request unanswered (openbox 3.6 keeps one that came during its start-up until some other event
// reaches it) or lose it: so the request is repeated every `askAgain`, which a window manager
// that has answered ignores. SDL's own wait for the map has no bound and never asks again; with
// the window mapped first it waits for nothing. Off X11 nothing is done.
void X11ShowWindow(SDL_Window* window, std::chrono::milliseconds askAgain,
                   std::chrono::steady_clock::time_point giveUp);

// Whether a window manager runs on the window's X display: a client holds the root window's
// substructure redirection, which only a window manager does. False off X11.
bool X11WindowManagerRuns(SDL_Window* window);

// Whether the running window manager says it publishes _NET_FRAME_EXTENTS (_NET_SUPPORTED).
bool X11WindowManagerPublishesFrameExtents(SDL_Window* window);

// The frame around the window, from the window tree: the window's ancestor just below the root
// against the window's own place. Nothing while the window is a child of the root (no
// reparenting window manager has taken it yet) or when the tree cannot be read.
std::optional<FrameExtents> X11FrameFromTree(SDL_Window* window);

// SDL's display connection, as Xlib's Display; null off X11.
_XDisplay* X11DisplayOf(SDL_Window* window);

// The socket of a display connection.
int X11ConnectionSocket(_XDisplay* display);

// Whether Xlib holds events it has read from the connection's socket but nobody has taken yet.
bool X11EventsHeld(_XDisplay* display);

// Where the window's client area is on the root window; nothing when it cannot be read.
std::optional<TPoint> X11ClientOrigin(SDL_Window* window);

// The extents a frame window's geometry gives around a client area. `frame`: the frame's outer
// corner and its inside size, with its border `frameBorder` wide on every side; `client`: the
// client area's corner on the root and its size.
FrameExtents FrameExtentsAround(TPoint frameCorner, TSize frameInside, int frameBorder,
                                TPoint clientCorner, TSize client);

// The pixels per inch the X display named by DISPLAY asks for through its Xft.dpi resource, 96
// when it sets none. Opens a short-lived connection of its own, as no window exists yet when the
// form sizes itself.
double X11PixelsPerInch();

// The Xft.dpi value in a resource string as the X server holds it (RESOURCE_MANAGER), read the
// way Xft reads it; 0 when it is missing or not a positive number.
double XftDpiFromResources(const char* resources);
