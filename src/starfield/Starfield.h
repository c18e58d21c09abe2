#pragma once

#include <cstdint>

#include "platform/Types.h"

// One star: lateral offsets from the line of sight and depth, in window pixels at the
// projection distance. All zero until placed.
class T3DDot : public TObject {
 public:
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Tuning values, fixed at build time.
inline constexpr std::int32_t DotCount = 500;
inline constexpr std::int32_t DepthRange = 2000;   // initial band width; near edge of rebirth
inline constexpr std::int32_t ViewDistance = 800;  // scale 1 here; near edge of the first field
inline constexpr double DotSpeed = 10.0;           // depth lost per frame

// The pixel of offsets (x, y) at depth d (d >= 1) around the current vanishing point.
TPoint Project(double x, double y, double d);

// Puts a new star anywhere in the window's outer extent, spread over the whole depth.
// `width`, `height`: the window's outer size.
void PlaceDot(T3DDot& dot, int width, int height);

// Where the star is drawn now: the pixel to erase before it moves.
inline TPoint ErasePixel(const T3DDot& dot) {
  return Project(dot.x, dot.y, dot.z);
}

// Moves the star one frame nearer, rebirthing it in the far band once it reaches the viewer,
// and returns the pixel to draw it at.
TPoint MoveDot(T3DDot& dot, int width, int height);
