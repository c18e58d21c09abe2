#include <gtest/gtest.h>

#include "starfield/Starfield.h"
#include "uMain.h"

TEST(Projection, ScaleOneAtTheViewDistance) {
  CenterX = 293.0;
  CenterY = 188.0;
  EXPECT_EQ(Project(10.0, -20.0, 800.0), (TPoint{303, 168}));
}
