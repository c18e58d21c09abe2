#pragma once

#include <algorithm>
#include <cstdint>

// The small vocabulary shared by the window, its components and the drawing code.

class TObject {
 public:
  virtual ~TObject() = default;
};

// 24-bit RGB, 0xRRGGBB; as 32-bit XRGB where whole pixels are handed to a window system.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// A rectangle of pixels, its right column and bottom row excluded.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  // The smallest rectangle holding both.
  TRect United(const TRect& other) const {
    if (other.Empty()) return *this;
    if (Empty()) return other;
    return {std::min(Left, other.Left), std::min(Top, other.Top), std::max(Right, other.Right),
            std::max(Bottom, other.Bottom)};
  }
  friend bool operator==(const TRect&, const TRect&) = default;
};

// How far a window manager's frame reaches beyond the client area on each side.
struct FrameExtents {
  int Left = 0;
  int Right = 0;
  int Top = 0;
  int Bottom = 0;
  friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// Modifier state of a key press.
using TShiftState = std::uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

// Virtual-key codes as the key handlers receive them (letters and digits are their
// upper-case ASCII codes).
using TVirtualKey = std::uint16_t;
inline constexpr TVirtualKey vkBack = 8;
inline constexpr TVirtualKey vkTab = 9;
inline constexpr TVirtualKey vkReturn = 13;
inline constexpr TVirtualKey vkShift = 16;
inline constexpr TVirtualKey vkControl = 17;
inline constexpr TVirtualKey vkMenu = 18;
inline constexpr TVirtualKey vkEscape = 27;
inline constexpr TVirtualKey vkSpace = 32;
inline constexpr TVirtualKey vkLeft = 37;
inline constexpr TVirtualKey vkUp = 38;
inline constexpr TVirtualKey vkRight = 39;
inline constexpr TVirtualKey vkDown = 40;
