/*
 * Gets from an SDL window to the Wayland connection beneath it.
 */
#include "SdlWayland.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <wayland-client-core.h>

wl_display* WaylandDisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version before filling in the structure, so it must be set first.
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_WAYLAND)
    return nullptr;
  return info.info.wl.display;
}

bool WaylandConnectionFailed(SDL_Window* window) {
  wl_display* display = WaylandDisplayOf(window);
  // Zero means no error so far; a Wayland display error is fatal and stays set.
  return display && wl_display_get_error(display) != 0;
}
