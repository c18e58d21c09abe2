/*
 * Opens X11 and nothing else: the display is probed first, and the window system is built only on
 * an accepted answer; each other outcome becomes a PlatformError with its own words.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/x11/X11Probe.h"
#include "platform/x11/X11WindowSystem.h"

// The X11-only program (VELMORA_SDL=OFF): no Wayland, and no SDL.
namespace {
std::unique_ptr<WindowSystem> OpenWindowSystem() {
  const char* display = std::getenv("DISPLAY");
  // Set but empty counts as not set.
  if (!display || !*display) throw PlatformError("cannot open an X display: DISPLAY is not set");
  switch (ProbeX11Display(display)) {
    case X11Answer::Accepted: return std::make_unique<X11WindowSystem>();
    case X11Answer::Refused:
      throw PlatformError("cannot open the X display: it refused the connection");
    case X11Answer::Silent: throw PlatformError("cannot open the X display: no answer from it");
    // Leaves the switch for the general throw below.
    case X11Answer::None: break;
  }
  throw PlatformError("cannot open the X display DISPLAY names");
}
}  // namespace

int main() {
  return RunVelmora(OpenWindowSystem,
                    [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
