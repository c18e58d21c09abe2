/*
 * Shows frames on the CPU: Present narrows a frame to one rectangle, converts it row by row from
 * the canvas to the surface's pixel format, then has SDL show that rectangle. The constructor asks
 * for the surface only to fail early; it is not kept, because SDL may replace it when the window
 * changes, so Present fetches it anew.
 */
#include "SurfacePresenter.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "platform/WindowSystem.h"

// Here only Velmora's own words: SDL_GetError() names SDL's internals ("Unknown window pixel
// format"), which tell the user nothing they could act on.
SurfacePresenter::SurfacePresenter(SDL_Window* window) : window_(window) {
  if (!SDL_GetWindowSurface(window_))
    throw PlatformError(SDL_GetWindowPixelFormat(window_) == SDL_PIXELFORMAT_UNKNOWN
                            ? "cannot draw in the window: the display's colour format is not "
                              "supported"
                            : "cannot draw in the window");
}

void SurfacePresenter::Present(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  if (!full && changes_.Empty()) return;
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) throw PlatformError("lost the window's surface");
  // The smaller of both sizes, so that neither the canvas is read nor the surface written past its
  // edge: an 800 wide canvas on a 780 wide surface gives 780.
  SDL_Rect region{0, 0, std::min(canvas.Width(), surface->w),
                  std::min(canvas.Height(), surface->h)};
  if (!full && !changes_.Full && !changes_.Cleared) {
    const TRect changed = ShownChangeBounds(canvas, changes_);
    if (changed.Empty()) return;
    // A copy, as region receives the intersection.
    const SDL_Rect bounds = region;
    const SDL_Rect wanted{changed.Left, changed.Top, changed.Width(), changed.Height()};
    // A window manager that overrules the fixed size may leave the surface smaller.
    if (!SDL_IntersectRect(&wanted, &bounds, &region)) return;
  }
  const int bytesPerPixel = surface->format->BytesPerPixel;
  row_.resize(static_cast<std::size_t>(region.w));
  for (int y = region.y; y < region.y + region.h; ++y) {
    canvas.ReadRow(region.x, y, region.w, row_.data());
    // Rows lie pitch bytes apart, which may exceed the visible width: with pitch 3200 and 4 bytes
    // a pixel, x 10 in row 2 starts at byte 6440.
    auto* target = static_cast<std::uint8_t*>(surface->pixels) +
                   static_cast<std::size_t>(y) * surface->pitch + region.x * bytesPerPixel;
    if (SDL_ConvertPixels(region.w, 1, SDL_PIXELFORMAT_RGB888, row_.data(), region.w * 4,
                          surface->format->format, target, surface->pitch) != 0)
      throw PlatformError("cannot copy the frame to the window");
  }
  if (SDL_UpdateWindowSurfaceRects(window_, &region, 1) != 0)
    throw PlatformError("cannot show the frame");
}
