#include <gtest/gtest.h>

#include <array>

#include "platform/Canvas.h"
#include "platform/Rounding.h"

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int expected;
  };
  for (const Case c : std::array<Case, 8>{{{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2},
                                           {293.5, 294}, {294.5, 294}, {2.4999999, 2}}})
    EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

TEST(Canvas, DropsPixelsOutsideTheClientArea) {
  TCanvas canvas(4, 3);
  TCanvasLock lock(canvas);
  canvas.SetPixel(-1, 0, clWhite);
  canvas.SetPixel(4, 0, clWhite);
  canvas.SetPixel(0, 3, clWhite);
  canvas.SetPixel(3, 2, clWhite);
  int white = 0;
  for (std::uint32_t p : canvas.Buffer()) white += p == clWhite;
  EXPECT_EQ(white, 1);
  EXPECT_EQ(canvas.GetPixel(3, 2), clWhite);
}
