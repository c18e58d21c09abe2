// The line height of the window's font at a screen's pixels per inch, which sizes the window.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "platform/ScreenScale.h"

namespace {
// A broken or hostile setting must not size the window absurdly (or divide by zero).
TEST(FontTextHeight, GrowsWithTheScreenAndIgnoresSettingsOutsideTheHonouredRange) {
  struct Case {
    double pixelsPerInch;
    int expected;
  };
  for (const Case c : std::array<Case, 14>{{{96, 13},
                                            {120, 16},
                                            {144, 20},
                                            {192, 26},
                                            {48, 7},
                                            {480, 65},
                                            {47.9, 13},
                                            {480.1, 13},
                                            {1, 13},
                                            {0, 13},
                                            {-96, 13},
                                            {1e300, 13},
                                            {std::numeric_limits<double>::infinity(), 13},
                                            {std::numeric_limits<double>::quiet_NaN(), 13}}})
    EXPECT_EQ(FontTextHeight(c.pixelsPerInch), c.expected) << c.pixelsPerInch;
}
}  // namespace
