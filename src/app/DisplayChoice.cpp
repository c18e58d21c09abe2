/*
 * Decides which window systems to try, and in what order, from environment variables, then opens
 * the first that works. The variables are captured in a request first, so the choice depends only
 * on that value and not on the process. An explicit driver list overrides the display variables;
 * without one, Wayland goes before X11. The resulting list feeds the opening step, which reports
 * failure by throwing PlatformError.
 */
#include "DisplayChoice.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "platform/WindowSystem.h"

namespace {
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable that is set but empty counts as unset.
bool Named(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// A repeated kind keeps its first place, so the order of preference holds and none is tried twice.
void Add(std::vector<WindowSystemKind>& kinds, WindowSystemKind kind) {
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}
}  // namespace

DisplayRequest DisplayRequest::FromProcess() {
  return {Variable("SDL_VIDEODRIVER"), Variable("WAYLAND_DISPLAY"),
          std::getenv("WAYLAND_SOCKET") != nullptr, Variable("DISPLAY")};
}

std::vector<WindowSystemKind> WindowSystemsToTry(const DisplayRequest& request) {
  std::vector<WindowSystemKind> kinds;
  const std::string drivers = request.videoDriver.value_or("");
  std::size_t start = 0;
  // "X11,foo,wayland" gives X11, then Wayland: case is ignored and foo is skipped because another
  // name matched.
  while (start < drivers.size()) {
    std::size_t end = drivers.find(',', start);
    if (end == std::string::npos) end = drivers.size();
    const std::string driver = drivers.substr(start, end - start);
    if (strcasecmp(driver.c_str(), "wayland") == 0) Add(kinds, WindowSystemKind::Wayland);
    if (strcasecmp(driver.c_str(), "x11") == 0) Add(kinds, WindowSystemKind::X11);
    start = end + 1;
  }
  if (!kinds.empty()) return kinds;
  // Names of SDL's other drivers (its invisible ones among them) would otherwise be taken for no
  // request at all, and the window could open where the user asked for something else.
  if (drivers.find_first_not_of(", ") != std::string::npos)
    throw PlatformError("SDL_VIDEODRIVER names no window system Velmora has (x11, wayland): " +
                        drivers);
  if (request.waylandSocket || Named(request.waylandDisplay)) Add(kinds, WindowSystemKind::Wayland);
  if (Named(request.x11Display)) Add(kinds, WindowSystemKind::X11);
  return kinds;
}

std::unique_ptr<WindowSystem> OpenFirst(
    const std::vector<WindowSystemKind>& kinds,
    const std::function<std::unique_ptr<WindowSystem>(WindowSystemKind)>& open) {
  if (kinds.empty())
    throw PlatformError(
        "no display to show the window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) "
        "is set");
  std::string failures;
  // Only a PlatformError moves on to the next kind; any other exception leaves at once.
  for (const WindowSystemKind kind : kinds) {
    try {
      return open(kind);
    } catch (const PlatformError& error) {
      failures += (failures.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  throw PlatformError(failures);
}
