#include "DisplayStart.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "DisplayChoice.h"
#include "SdlStart.h"
#include "SurfaceDisplay.h"
#include "x11/X11Display.h"
#include "x11/X11Probe.h"

void StartVideo() {
  // The class names a desktop entry matches the window by (a user's own usable choice stands),
  // and nothing in the environment that would crash SDL's libraries.
  PrepareSdlEnvironment();
  SDL_SetHint(SDL_HINT_APP_NAME, "Velmora");
  PrepareX11Start();
  StartSdlVideo(PlanDisplays(DisplayEnvironment::FromProcess(), ProbeX11Display));
}

std::unique_ptr<SdlDisplay> ChooseDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) return std::make_unique<X11Display>();
  return std::make_unique<SurfaceDisplay>();
}
