/*
 * Turns what the X server reports into plain numbers, a text resolution and frame widths, sending
 * no request itself.
 */
#include "X11Screen.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

double XftDpiFromResources(const char* resources) {
  if (!resources) return 0.0;
  XrmInitialize();
  // Owns the memory value.addr points into, so it must outlive the strtod below.
  const std::unique_ptr<std::remove_pointer_t<XrmDatabase>, decltype(&XrmDestroyDatabase)> database(
      XrmGetStringDatabase(resources), &XrmDestroyDatabase);
  char* type = nullptr;
  XrmValue value{};
  if (!database || !XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) ||
      !value.addr)
    return 0.0;
  char* end = nullptr;
  const double dpi = std::strtod(value.addr, &end);
  // Text that does not start with a number leaves end at its start and gives 0; "96x" gives 96.
  return end != value.addr && dpi > 0.0 ? dpi : 0.0;
}

FrameExtents FrameExtentsAround(TPoint frameCorner, TSize frameInside, int frameBorder,
                                TPoint clientCorner, TSize client) {
  // Corner 100, inside 800 and border 2 end at 904; a client 796 wide at 104 leaves 4 each side.
  const int frameRight = frameCorner.X + frameInside.Width + 2 * frameBorder;
  const int frameBottom = frameCorner.Y + frameInside.Height + 2 * frameBorder;
  return {clientCorner.X - frameCorner.X, frameRight - (clientCorner.X + client.Width),
          clientCorner.Y - frameCorner.Y, frameBottom - (clientCorner.Y + client.Height)};
}
