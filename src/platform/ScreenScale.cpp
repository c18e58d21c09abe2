/*
 * Turns pixel density into a text height, and scales design lengths by the ratio of two such
 * heights.
 */
#include "ScreenScale.h"

#include <cmath>

double SanePixelsPerInch(double requested) {
  // Written so that NaN fails the test too.
  return requested >= kMinPixelsPerInch && requested <= kMaxPixelsPerInch ? requested : 96.0;
}

int FontTextHeight(double pixelsPerInch) {
  return static_cast<int>(std::lround(13.0 * SanePixelsPerInch(pixelsPerInch) / 96.0));
}

int ScaleDesigned(int value, int textHeight, int designTextHeight) {
  // 10 at heights 20 over 13: (400 + 13) / 26 = 15.
  return static_cast<int>((static_cast<long long>(value) * textHeight * 2 + designTextHeight) /
                          (2LL * designTextHeight));
}
