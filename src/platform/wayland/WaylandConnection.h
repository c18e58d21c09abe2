#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <wayland-client-core.h>

#include "WaylandHandles.h"

// How long the compositor has to answer at start-up before the program gives up on it.
inline constexpr std::chrono::seconds kCompositorAnswerTime{5};

using WaylandDisplayPtr = WaylandPtr<wl_display>;

// What the environment names as the compositor: WAYLAND_SOCKET (a connection handed down), else
// WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a path), else wayland-0.
struct WaylandEnvironment {
  std::optional<std::string> socket;      // WAYLAND_SOCKET
  std::optional<std::string> display;     // WAYLAND_DISPLAY
  std::optional<std::string> runtimeDir;  // XDG_RUNTIME_DIR

  static WaylandEnvironment FromProcess();
};

// Why libwayland could not even look for the compositor the environment names (it would print
// and fail), as a reason for the user; empty when it can look.
std::string WaylandSocketProblem(const WaylandEnvironment& environment);

// Connects to the compositor the environment names, with libwayland's own words kept from
// stderr. Throws PlatformError with one line for the user when it cannot.
WaylandDisplayPtr ConnectToCompositor(const WaylandEnvironment& environment);

// Reads and dispatches the display's events until `done` holds, for at most `until`. Throws
// PlatformError with `silent` when `until` comes first, and with the loss of the connection when
// the compositor goes away or ends it.
void DispatchUntil(wl_display* display, const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point until, const std::string& silent);

// A round trip to the compositor within `until` (see DispatchUntil).
void Roundtrip(wl_display* display, std::chrono::steady_clock::time_point until,
               const std::string& silent);
