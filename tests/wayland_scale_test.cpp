#include "platform/wayland/WaylandScale.h"

#include <gtest/gtest.h>

#include "platform/ScreenScale.h"

namespace {

constexpr TSize kDesign{586, 376};
constexpr int kDesignTextHeight = 13;

// What the form asks for at a scale: the design scaled by the font at that scale's pixels per
// inch, as on X11 and Windows at the same dpi.
TSize Scaled(int scale120) {
  const int textHeight = FontTextHeight(PixelsPerInchAt(scale120));
  return {ScaleDesigned(kDesign.Width, textHeight, kDesignTextHeight),
          ScaleDesigned(kDesign.Height, textHeight, kDesignTextHeight)};
}

// The drawing area at each scale a desktop offers, and the logical size the compositor shows it
// at: exactly the device size over the scale, so that nothing is resampled.
TEST(WaylandScale, DrawsOneBufferPixelPerDevicePixelNearestTheProgramsHiDpiSize) {
  struct Case {
    int scale120;
    TSize scaled;   // the program's own rule at this scale
    TSize device;   // the drawing area
    TSize logical;  // where it shows
  };
  const Case cases[] = {
      {120, {586, 376}, {586, 376}, {586, 376}},
      {150, {721, 463}, {720, 465}, {576, 372}},      // 1.25: multiples of 5 pixels
      {180, {902, 578}, {903, 579}, {602, 386}},      // 1.5: 902 / 1.5 is not whole
      {210, {1037, 665}, {1036, 665}, {592, 380}},    // 1.75: multiples of 7
      {240, {1172, 752}, {1172, 752}, {586, 376}},    // 2: the 192-dpi size
      {360, {1758, 1128}, {1758, 1128}, {586, 376}},  // 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale120);
    EXPECT_EQ(Scaled(c.scale120), c.scaled);
    const TSize device = DeviceSizeAt(c.scaled, c.scale120);
    EXPECT_EQ(device, c.device);
    const TSize logical = LogicalSizeAt(device, c.scale120);
    EXPECT_EQ(logical, c.logical);
    // Exactly: logical size times the scale is the buffer.
    EXPECT_EQ(logical.Width * c.scale120, device.Width * kScaleUnit);
    EXPECT_EQ(logical.Height * c.scale120, device.Height * kScaleUnit);
  }
}

TEST(WaylandScale, TakesWhatACompositorSendsWithinReason) {
  EXPECT_EQ(SaneScale(0), 120);
  EXPECT_EQ(SaneScale(-240), 120);
  EXPECT_EQ(SaneScale(180), 180);
  EXPECT_EQ(SaneScale(1 << 20), 480);
  EXPECT_EQ(PixelsPerInchAt(240), 192.0);
  EXPECT_EQ(PixelsPerInchAt(180), 144.0);
  // At least one logical pixel, whatever is asked.
  EXPECT_EQ(DeviceSizeAt({0, 1}, 180), (TSize{3, 3}));
}

}  // namespace
