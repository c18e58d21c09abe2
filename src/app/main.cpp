#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/sdl/DisplayChoice.h"
#include "platform/sdl/SdlWindowSystem.h"
#include "platform/sdl/wayland/WaylandProbe.h"
#include "platform/x11/X11Probe.h"
#include "platform/x11/X11WindowSystem.h"

namespace {
// X11 where the plan puts it first; SDL for the rest, which is never handed X11.
std::unique_ptr<WindowSystem> OpenWindowSystem() {
  DisplayPlan plan =
      PlanDisplays(DisplayEnvironment::FromProcess(), ProbeX11Display, ProbeWaylandDisplay);
  if (!plan.drivers.empty() && plan.drivers.front() == "x11")
    return std::make_unique<X11WindowSystem>();
  std::erase(plan.drivers, "x11");
  return std::make_unique<SdlWindowSystem>(plan);
}
}  // namespace

int main() {
  return RunVelmora(OpenWindowSystem,
                    [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}
