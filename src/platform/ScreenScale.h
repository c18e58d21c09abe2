#pragma once

// How the window's design scales with the screen, the same rule on every window system.

// The pixels-per-inch range honoured. Below half of 96 nothing is legible and no desktop offers
// it; 480 is the largest scaling any desktop offers (Windows' 500 %), where the window is about
// 2930 × 1880 and still fits a 4K screen. Anything outside (or not a number) is a broken
// setting, and the design's own 96 is used instead.
inline constexpr double kMinPixelsPerInch = 48.0;
inline constexpr double kMaxPixelsPerInch = 480.0;

// `requested` when it lies in the honoured range, 96 otherwise.
double SanePixelsPerInch(double requested);

// The height of a line of the window's font at `pixelsPerInch` after SanePixelsPerInch: 13 at 96,
// growing in proportion, rounded to the nearest pixel.
int FontTextHeight(double pixelsPerInch);

// A length designed at `designTextHeight` drawn where a line of text is `textHeight` high,
// rounded half away from zero, as the platforms scale a designed size.
int ScaleDesigned(int value, int textHeight, int designTextHeight);
