#include "DisplayStart.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "DisplayChoice.h"
#include "SdlStart.h"
#include "SurfaceDisplay.h"
#include "wayland/WaylandDisplay.h"
#include "wayland/WaylandProbe.h"

void StartVideo(const DisplayPlan& plan) {
  // The class names a desktop entry matches the window by (a user's own usable choice stands),
  // and nothing in the environment that would crash SDL's libraries.
  PrepareSdlEnvironment();
  SDL_SetHint(SDL_HINT_APP_NAME, "Velmora");
  StartSdlVideo(plan, [](const std::string& driver) {
    if (driver == "wayland") KeepLibdecorQuiet(LibdecorStartsQuietly);
  });
}

std::unique_ptr<SdlDisplay> ChooseDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "wayland") == 0) return std::make_unique<WaylandDisplay>();
  return std::make_unique<SurfaceDisplay>();
}
