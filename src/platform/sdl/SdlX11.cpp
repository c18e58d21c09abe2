/*
 * Answers two questions straight from Xlib: whether a window manager runs, from a property on the
 * root window, and which text resolution the user set, from the Xft.dpi resource. The first
 * borrows SDL's connection; the second opens one and closes it before returning.
 */
#include "SdlX11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

bool X11WindowManagerRuns(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return false;
  Display* display = info.info.x11.display;
  // With True the atom is only looked up, not created: None means that nothing on this server has
  // used the name yet.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &items, &after, &data);
  const bool runs = status == Success && type == XA_WINDOW && items == 1;
  // Freed whatever the checks said, since Xlib can allocate a buffer for an empty or mistyped
  // property too.
  if (data) XFree(data);
  return runs;
}

double XftDpiFromResources(const char* resources) {
  if (!resources) return 0.0;
  XrmInitialize();
  const std::unique_ptr<std::remove_pointer_t<XrmDatabase>, decltype(&XrmDestroyDatabase)> database(
      XrmGetStringDatabase(resources), &XrmDestroyDatabase);
  char* type = nullptr;
  XrmValue value{};
  // value.addr points into the database, so the number is parsed before the database goes.
  if (!database || !XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) ||
      !value.addr)
    return 0.0;
  char* end = nullptr;
  const double dpi = std::strtod(value.addr, &end);
  // "144" gives 144; "abc", where strtod consumes nothing, and "-96" both give 0.
  return end != value.addr && dpi > 0.0 ? dpi : 0.0;
}

double X11PixelsPerInch() {
  constexpr double kUnset = 96.0;
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr),
                                                                   &XCloseDisplay);
  if (!display) return kUnset;
  const double dpi = XftDpiFromResources(XResourceManagerString(display.get()));
  return dpi > 0.0 ? dpi : kUnset;
}
