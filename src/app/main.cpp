/*
 * Starts the program on a Linux desktop, where the environment decides which window systems are
 * tried and in which order.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "app/DisplayChoice.h"
#include "app/Program.h"
#include "platform/wayland/WaylandWindowSystem.h"
#include "platform/x11/X11Probe.h"
#include "platform/x11/X11WindowSystem.h"

namespace {
std::unique_ptr<WindowSystem> Open(WindowSystemKind kind) {
  if (kind == WindowSystemKind::Wayland) return std::make_unique<WaylandWindowSystem>();
  // Comes before the constructor, so a throw here means no X11WindowSystem was begun.
  RequireX11Display();
  return std::make_unique<X11WindowSystem>();
}
}  // namespace

int main() {
  return RunVelmora(
      [] { return OpenFirst(WindowSystemsToTry(DisplayRequest::FromProcess()), &Open); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
