#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Probe.h"  // X11Answer

// What SDL and the libraries under it read from the environment, settled before SDL starts, so
// that no value of it ends in a crash, a hang or a library's words on stderr.
//
// Which video driver: SDL left to itself tries X11, then Wayland, then whatever else it was
// built with, down to its invisible ones, and on the way libxcb and libwayland print their own
// complaints. Deciding here keeps SDL's order, never lets a driver start where it can only fail
// noisily, and knows which display to name when none answers.

// What the environment says about the displays, read once.
struct DisplayEnvironment {
  std::optional<std::string> videoDriver{};     // SDL_VIDEODRIVER: a driver or a comma list
  std::optional<std::string> x11Display{};      // DISPLAY
  std::optional<std::string> waylandDisplay{};  // WAYLAND_DISPLAY: a socket name or path
  std::optional<std::string> runtimeDir{};      // XDG_RUNTIME_DIR, where socket names are found
  // WAYLAND_SOCKET, a connection handed down by a compositor: empty when unset, otherwise
  // whether it names an open socket.
  std::optional<bool> waylandSocketOpen{};

  static DisplayEnvironment FromProcess();
};

struct DisplayPlan {
  std::vector<std::string> drivers;  // SDL video drivers to start, in turn, until one starts
  std::string failure;               // the one line for the user when none does
  // DISPLAY names an X server that did not let us in. SDL and the libraries under it must not
  // try it again (D-Bus, without a session bus address, would start a bus through it and
  // wait for ever on a server that never answers), so it is taken out of the environment.
  bool dropX11Display = false;
};

// How the Wayland compositor WAYLAND_DISPLAY names met a short-lived connection
// (ProbeWaylandDisplay, wayland/WaylandProbe.h): it answered offering a seat, or without one (a
// headless compositor, for instance: SDL 2.26 crashes there), or had not answered in time; Unknown
// where no connection was made (SDL then tries and says why not).
enum class WaylandAnswer { Seat, NoSeat, Silent, Unknown };

// The drivers worth trying, and what to say when none starts. `x11Answer` tells how an X server
// meets a connection on a display; it is asked once about DISPLAY when that names one.
// `waylandAnswer` tells how the Wayland compositor meets a connection; it is asked at most once,
// when Wayland could otherwise be tried through a display name (not WAYLAND_SOCKET). Without
// SDL_VIDEODRIVER only X11 and Wayland come into question, so the program never runs on a driver
// without a window; SDL_VIDEODRIVER is followed as given (tests ask for the invisible drivers that
// way).
DisplayPlan PlanDisplays(const DisplayEnvironment& environment,
                         const std::function<X11Answer(const std::string& display)>& x11Answer,
                         const std::function<WaylandAnswer()>& waylandAnswer);
