#include "SdlStart.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/WindowSystem.h"

void StartSdlVideo(const DisplayPlan& plan,
                   const std::function<void(const std::string& driver)>& before) {
  if (plan.dropX11Display) unsetenv("DISPLAY");
  // SDL's start waits, without a bound of its own, on the display server and on the session bus
  // (DBUS_SESSION_BUS_ADDRESS), which a stopped bus daemon leaves silent for ever.
  static_assert(kVideoStartTime == std::chrono::seconds(10));
  const StartDeadline deadline(
      "velmora: no answer from the display or the session bus (D-Bus) within 10 seconds\n");
  for (const std::string& driver : plan.drivers) {
    before(driver);
    // Overrides SDL_VIDEODRIVER for SDL only; the plan already followed it.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
  }
  SDL_Quit();
  throw PlatformError(plan.failure);
}

std::string WindowClassName(const char* requested) {
  constexpr std::size_t kLongest = 255;
  if (!requested || !*requested) return "velmora";
  const std::string name(requested, strnlen(requested, kLongest + 1));
  const bool usable = name.size() <= kLongest && std::all_of(name.begin(), name.end(), [](char c) {
                        return c >= 0x20 && c < 0x7f;
                      });
  return usable ? name : "velmora";
}

bool UsableCursorSize(const char* value) {
  if (!value) return false;
  char* end = nullptr;
  errno = 0;
  const long size = std::strtol(value, &end, 10);
  return errno == 0 && end != value && *end == '\0' && size >= 1 && size <= 256;
}

void PrepareSdlEnvironment() {
  for (const char* variable : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"})
    setenv(variable, WindowClassName(std::getenv(variable)).c_str(), 1);
  if (std::getenv("XCURSOR_SIZE") && !UsableCursorSize(std::getenv("XCURSOR_SIZE")))
    unsetenv("XCURSOR_SIZE");
}
