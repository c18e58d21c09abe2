/*
 * Copies the icon's built-in pixels into a new 32-bit SDL surface.
 */
#include "SdlIcon.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VelmoraIconPixels.h"  // generated at build time from data/icons/velmora.svg

SurfacePtr MakeIcon() {
  SurfacePtr icon(
      SDL_CreateRGBSurfaceWithFormat(0, kIconWidth, kIconHeight, 32, SDL_PIXELFORMAT_ARGB8888));
  if (!icon) return icon;
  auto* rows = static_cast<std::uint8_t*>(icon->pixels);
  // Copied row by row, since SDL may pad a surface's rows: pitch counts bytes and can exceed the
  // width times four.
  for (int y = 0; y < kIconHeight; ++y)
    std::memcpy(rows + static_cast<std::ptrdiff_t>(y) * icon->pitch, &kIconPixels[y * kIconWidth],
                kIconWidth * sizeof(std::uint32_t));
  return icon;
}
