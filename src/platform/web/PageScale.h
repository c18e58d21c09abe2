#pragma once

#include "platform/Types.h"

// What the page tells of the screen when the program asks for its scale: the device pixel ratio
// and the viewport in CSS pixels. `turns` when the primary pointer is a finger (a phone or a
// tablet), whose screen may be turned after the window has opened.
struct PageScreen {
  double ratio = 1.0;
  double width = 0.0;
  double height = 0.0;
  bool turns = false;
};

// How the window is drawn on the page: every program pixel a square of `block` device pixels,
// the design scaled to `textHeight` as a desktop scales it for its pixels per inch, and the
// page's frame in program pixels.
struct PageScale {
  int block = 1;
  int textHeight = 13;
  int border = 1;
  int titleBar = 30;
  friend bool operator==(const PageScale&, const PageScale&) = default;
};

// The frame the page draws, in CSS pixels, and the room it keeps round the window: a margin on
// every side and a line of text below.
inline constexpr double kPageBorder = 1.0;
inline constexpr double kPageTitleBar = 30.0;
inline constexpr double kPageMargin = 8.0;
inline constexpr double kPageHintLine = 40.0;

// The scale for a window designed with a client area of `design` at `designTextHeight`.
//
// A program pixel is never narrower than half a CSS pixel, the size a desktop at twice the
// density draws it, and is a whole number of quarter CSS pixels where the ratio allows, so that
// the page can lay the window out on whole blocks exactly: one device pixel at a ratio of 1 or
// 2, 3 × 3 at 3 (a CSS pixel), 2 × 2 at 4. The text height is the desktop's for that many pixels
// per inch, or, where the window would not fit the viewport then, the largest smaller one at which
// it does (the same rule as a desktop with fewer pixels per inch), down to the least pixels per
// inch honoured. A screen that turns is fitted by its shorter side both ways, so that turning it
// keeps the window whole.
PageScale ChoosePageScale(const PageScreen& screen, TSize design, int designTextHeight);
