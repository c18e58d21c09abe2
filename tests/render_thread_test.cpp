#include <gtest/gtest.h>

#include "starfield/RenderThread.h"

TEST(CenterBox, QuarterToThreeQuarters) {
  const auto box = MakeCenterBox(294.0, 198.5);
  EXPECT_EQ(box[0], (TPoint{147, 99}));
  EXPECT_EQ(box[2], (TPoint{441, 298}));
}
