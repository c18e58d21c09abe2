#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What SDL and the libraries under it read from the environment, settled before SDL starts, so
// that no value of it ends in a crash, a hang or a library's words on stderr.
//
// SDL serves X11 (and the drivers SDL_VIDEODRIVER names, tests' invisible ones among them);
// Wayland is a window system of the program's own (src/app/DisplayChoice.h chooses between them).
// Deciding here never lets a driver start where it can only fail noisily, and knows which
// display to name when none answers.

// What the environment says about the displays, read once.
struct DisplayEnvironment {
  std::optional<std::string> videoDriver{};  // SDL_VIDEODRIVER: a driver or a comma list
  std::optional<std::string> x11Display{};   // DISPLAY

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

// How an X server on a display met a connection: let it in, turned it away, was not there, or
// had not answered in time (ProbeX11Display, x11/X11Probe.h).
enum class X11Answer { Accepted, Refused, None, Silent };

// The drivers worth trying, and what to say when none starts. `x11Answer` tells how an X server
// meets a connection on a display; it is asked once about DISPLAY when that names one. Without
// SDL_VIDEODRIVER only X11 comes into question, so the program never runs on a driver without a
// window; SDL_VIDEODRIVER is followed as given (tests ask for the invisible drivers that way),
// but for its Wayland entries, which are not SDL's to start.
DisplayPlan PlanDisplays(const DisplayEnvironment& environment,
                         const std::function<X11Answer(const std::string& display)>& x11Answer);
