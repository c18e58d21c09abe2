#include "SdlIcon.h"

#include <array>
#include <cstdint>

namespace {
constexpr int kSize = 32;
// Stars on rays out of the middle, near ones farther out.
constexpr std::array<std::array<int, 2>, 14> kStars = {{{3, 4},   {27, 3},  {29, 26}, {4, 28},
                                                         {15, 2},  {30, 15}, {16, 29}, {1, 16},
                                                         {12, 12}, {20, 12}, {19, 20}, {12, 19},
                                                         {22, 7},  {9, 24}}};
}  // namespace

SurfacePtr MakeIcon() {
  SurfacePtr icon(SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_ARGB8888));
  if (!icon) return icon;
  auto* pixels = static_cast<std::uint32_t*>(icon->pixels);
  const int stride = icon->pitch / 4;
  auto put = [&](int x, int y, std::uint32_t argb) { pixels[y * stride + x] = argb; };
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) put(x, y, 0xFF000000);
  for (int i = 8; i <= 23; ++i) {
    put(i, 8, 0xFF808080);
    put(i, 23, 0xFF808080);
    put(8, i, 0xFF808080);
    put(23, i, 0xFF808080);
  }
  for (const auto& star : kStars) put(star[0], star[1], 0xFFFFFFFF);
  return icon;
}
