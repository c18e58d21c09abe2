#pragma once

#include "platform/Types.h"

// How Velmora's window meets a Wayland output's scale: one buffer pixel to one device pixel, with
// nothing resampled by the compositor.
//
// A scale is counted in 120ths, as fractional-scale-v1 gives it (180 is 1.5); a whole
// wl_output.scale s is 120 s. The compositor shows a buffer unresampled only when it is exactly
// its logical size times the scale, so the drawing area is the size nearest the program's own
// HiDPI rule (the design scaled by the font at 96 x scale pixels per inch) that is a whole
// logical size times the scale.

inline constexpr int kScaleUnit = 120;

// The pixels per inch a scale stands for: 96 at 1, 192 at 2, 144 at 1.5.
double PixelsPerInchAt(int scale120);

// The drawing area in device pixels nearest `wanted` that is a whole logical size times the
// scale, at least one logical pixel each way: 903 x 579 for 902 x 578 at 1.5, 1172 x 752 for
// itself at 2.
TSize DeviceSizeAt(TSize wanted, int scale120);

// The logical size a device size from DeviceSizeAt shows at.
TSize LogicalSizeAt(TSize device, int scale120);

// A sane scale from what an output or the compositor reported: at least 1, at most 4 (beyond the
// largest any desktop offers, and a 586 x 376 design at 4 already fills a 4K screen).
int SaneScale(int scale120);
