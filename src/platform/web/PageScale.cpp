#include "PageScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ScreenScale.h"

namespace {
bool Positive(double value) {
  return std::isfinite(value) && value > 0;
}

// Whether a length is a whole number of quarter CSS pixels, which every browser's layout holds
// exactly (Chromium's in 64ths of a CSS pixel, Firefox's in 60ths).
bool WholeQuarters(double cssPixels) {
  return std::abs(cssPixels * 4 - std::round(cssPixels * 4)) < 1e-9;
}

// The least block of device pixels at least half a CSS pixel wide that is a whole number of
// quarter CSS pixels, so that the page lays out the window on whole blocks exactly; at a ratio
// where none up to a CSS pixel is (1.5, 2.625), the least at least half a CSS pixel wide.
int Block(double ratio) {
  const int least = std::max(1, static_cast<int>(std::ceil(ratio / 2 - 1e-9)));
  const int most = std::max(least, static_cast<int>(std::floor(ratio + 1e-9)));
  for (int block = least; block <= most; ++block)
    if (WholeQuarters(block / ratio)) return block;
  return least;
}

// The room in program pixels along one side, unlimited when the page gave none.
int Room(double cssPixels, double reserved, double ratio, int block) {
  if (!Positive(cssPixels)) return std::numeric_limits<int>::max();
  const double room = std::floor((cssPixels - reserved) * ratio / block);
  return room > 0 ? static_cast<int>(std::min<double>(room, std::numeric_limits<int>::max())) : 0;
}
}  // namespace

PageScale ChoosePageScale(const PageScreen& screen, TSize design, int designTextHeight) {
  const double ratio = Positive(screen.ratio) ? screen.ratio : 1.0;
  PageScale scale;
  scale.block = Block(ratio);
  const double perBlock = ratio / scale.block;
  scale.border = std::max(1, static_cast<int>(std::lround(kPageBorder * perBlock)));
  scale.titleBar = static_cast<int>(std::lround(kPageTitleBar * perBlock));

  double width = screen.width;
  double height = screen.height;
  if (screen.turns && Positive(width) && Positive(height)) width = height = std::min(width, height);
  const int roomWidth = Room(width, 2 * kPageMargin, ratio, scale.block);
  const int roomHeight = Room(height, 2 * kPageMargin + kPageHintLine, ratio, scale.block);

  const int least = FontTextHeight(kMinPixelsPerInch);
  scale.textHeight = FontTextHeight(96.0 * perBlock);
  while (scale.textHeight > least) {
    const long long outerWidth =
        ScaleDesigned(design.Width, scale.textHeight, designTextHeight) + 2LL * scale.border;
    const long long outerHeight = ScaleDesigned(design.Height, scale.textHeight, designTextHeight) +
                                  scale.titleBar + 2LL * scale.border;
    if (outerWidth <= roomWidth && outerHeight <= roomHeight) break;
    --scale.textHeight;
  }
  return scale;
}
