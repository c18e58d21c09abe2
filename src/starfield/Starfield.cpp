/*
 * Projects stars onto window pixels, scatters new ones and moves them nearer, sharing the
 * vanishing point globals with the window.
 */
#include "Starfield.h"

#include "platform/Random.h"
#include "platform/Rounding.h"
#include "uMain.h"

TPoint Project(double x, double y, double d) {
  const double cx = CenterX.load(std::memory_order_relaxed);
  const std::int32_t sx = RoundHalfEven(ViewDistance * x / d + cx);
  const double cy = CenterY.load(std::memory_order_relaxed);
  const std::int32_t sy = RoundHalfEven(ViewDistance * y / d + cy);
  return {sx, sy};
}

void PlaceDot(T3DDot& dot, int width, int height) {
  dot.x = RandomBelow(width) - CenterX.load(std::memory_order_relaxed);
  dot.y = RandomBelow(height) - CenterY.load(std::memory_order_relaxed);
  dot.z = RandomBelow(DepthRange) + ViewDistance;
}

TPoint MoveDot(T3DDot& dot, int width, int height) {
  double d = dot.z - DotSpeed;
  // Negated so that a NaN depth is reborn too; a star at 10 reaches 0 and restarts between 2000
  // and 2799.
  if (!(d >= 1.0)) {
    d = RandomBelow(ViewDistance) + DepthRange;
    dot.x = RandomBelow(width) - CenterX.load(std::memory_order_relaxed);
    dot.y = RandomBelow(height) - CenterY.load(std::memory_order_relaxed);
  }
  const TPoint draw = Project(dot.x, dot.y, d);
  // The next frame erases at this stored depth.
  dot.z = d;
  return draw;
}
