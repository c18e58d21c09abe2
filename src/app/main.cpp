#include <cstdio>
#include <memory>
#include <string>

#include "app/DisplayChoice.h"
#include "app/Program.h"
#include "platform/sdl/SdlWindowSystem.h"
#include "platform/wayland/WaylandWindowSystem.h"

namespace {
std::unique_ptr<WindowSystem> OpenX11() {
  return std::make_unique<SdlWindowSystem>();
}

std::unique_ptr<WindowSystem> Open(WindowSystemKind kind) {
  if (kind == WindowSystemKind::Wayland) return std::make_unique<WaylandWindowSystem>();
  return OpenX11();
}
}  // namespace

int main() {
  return RunVelmora(
      [] { return OpenFirst(WindowSystemsToTry(DisplayRequest::FromProcess()), &Open); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
