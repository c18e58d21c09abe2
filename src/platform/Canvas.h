#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "StraightLineCache.h"
#include "Types.h"

class TPen {
 public:
  // Set by the drawing thread before it draws; atomic so that setting it outside the lock is safe.
  std::atomic<int> Width{1};
  std::atomic<TColor> Color{clBlack};
};

// What a frame changed since the window last caught up with the canvas.
// The buffer is always the truth; these say where to look.
struct TCanvasChanges {
  struct Pixel {
    std::int32_t X, Y;
    TColor Color;          // as written; a later write to the same pixel may have replaced it
    TColor Was = clBlack;  // what the pixel held before this write
  };
  bool Full = false;              // too much changed to list: send the whole buffer
  std::optional<TColor> Cleared;  // the whole area was filled with this colour, then Pixels
  std::vector<Pixel> Pixels;      // single pixels in write order; empty when Full
  bool Empty() const { return !Full && !Cleared && Pixels.empty(); }
};

// The window's client area, shared by the render thread (frames) and the UI thread (repaints,
// presenting). Every access to the pixels is between Lock and Unlock.
//
// A pixel is one byte, an index into a palette of the colours in use: a quarter of the memory of
// 32-bit pixels, so that a frame's scattered writes touch a quarter of the pages, each of which
// the machine may have to look up afresh after every pause. Up to 256 colours can be shown at
// once; a colour no pixel holds any more gives its entry up to the next new one.
class TCanvas {
 public:
  TCanvas(int width, int height);
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  void Lock();
  // Lets the window catch up (see SetOnChanged) if the pixels changed, then releases the lock,
  // also when catching up fails.
  void Unlock();
  // Releases the lock without letting the window catch up: what changed waits for its next look.
  void Release() noexcept { mutex_.unlock(); }

  // Locked: coordinates outside the client area are dropped.
  void SetPixel(int X, int Y, TColor Color);
  // Locked; inline, as the window reads back every changed pixel of every frame.
  TColor GetPixel(int X, int Y) const {
    return Inside(X, Y) ? palette_[pixels_[Index(X, Y)]] : clBlack;
  }
  // Starts loading a pixel's memory for a write soon after, without waiting for it. Changes
  // nothing, so it needs no lock.
  void Prefetch(TPoint pixel) const {
    if (Inside(pixel.X, pixel.Y)) __builtin_prefetch(&pixels_[Index(pixel.X, pixel.Y)], 1);
  }
  // Locked: lines through the points in order with the pen, each end point left to the next line.
  void Polyline(std::span<const TPoint> Points);
  // Locked: the whole client area in one colour.
  void Clear(TColor Color);

  // Locked: moves what changed since the last call into `into`, reusing its storage.
  void TakeChanges(TCanvasChanges& into);
  // Locked: `count` pixels of row Y from column X on, as 32-bit XRGB; the span must lie inside.
  void ReadRow(int X, int Y, int count, std::uint32_t* out) const;
  // Locked: every pixel as 32-bit XRGB, row by row.
  std::vector<std::uint32_t> Pixels() const;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Called by an Unlock that follows a change, with the lock still held, so that what it sends
  // to the screen is ordered with every other holder's. It may throw: the failure leaves Unlock
  // once the lock is released. Set before drawing starts.
  void SetOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  TPen Pen;

 private:
  bool Inside(int X, int Y) const { return X >= 0 && Y >= 0 && X < width_ && Y < height_; }
  std::size_t Index(int X, int Y) const { return static_cast<std::size_t>(Y) * width_ + X; }
  // Writes a pixel inside the client area; `entry` is the palette entry of `Color`.
  void Put(int X, int Y, std::uint8_t entry, TColor Color) {
    std::uint8_t& pixel = pixels_[Index(X, Y)];
    if (pixel == entry) return;
    const TColor was = palette_[pixel];
    pixel = entry;
    if (lines_.Crossed(X, Y)) lines_.WrittenOver(X, Y, Color);
    if (!changes_.Full) Track(X, Y, Color, was);
  }
  void Track(int X, int Y, TColor Color, TColor Was);
  void Line(TPoint from, TPoint to, TColor color);
  // The palette entry of `color`, made if there is none.
  std::uint8_t Entry(TColor color) {
    for (int i = 0; i < paletteSize_; ++i)
      if (palette_[i] == color) return static_cast<std::uint8_t>(i);
    return AddEntry(color);
  }
  std::uint8_t AddEntry(TColor color);

  const int width_;
  const int height_;
  std::mutex mutex_;
  std::vector<std::uint8_t> pixels_;   // palette entries
  std::array<TColor, 256> palette_{};  // no colour twice, so equal entries are equal colours
  int paletteSize_ = 1;                // entry 0 is black until a Clear
  TCanvasChanges changes_;
  std::function<void()> onChanged_;
  StraightLineCache lines_;  // of the pen's lines along rows and columns
};

// Locked: calls `send(X, Y, Color)` once for every pixel in `changes.Pixels` whose colour now
// differs from what the window shows, and returns the rectangle around them (empty when none).
// A pixel may be written more than once in a frame: what it shows now is in the buffer, and what
// the window shows is what it held before the first of a run of writes to it. A star that has
// not moved a whole pixel is erased and drawn again on the same pixel: nothing to send.
template <class Send>
TRect ForEachShownChange(const TCanvas& canvas, const TCanvasChanges& changes, Send send) {
  const auto& pixels = changes.Pixels;
  TRect bounds{canvas.Width(), canvas.Height(), 0, 0};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto& pixel = pixels[i];
    const TColor shown = pixel.Was;
    while (i + 1 < pixels.size() && pixels[i + 1].X == pixel.X && pixels[i + 1].Y == pixel.Y) ++i;
    const TColor color = canvas.GetPixel(pixel.X, pixel.Y);
    if (color == shown) continue;
    send(pixel.X, pixel.Y, color);
    bounds.Left = std::min(bounds.Left, pixel.X);
    bounds.Top = std::min(bounds.Top, pixel.Y);
    bounds.Right = std::max(bounds.Right, pixel.X + 1);
    bounds.Bottom = std::max(bounds.Bottom, pixel.Y + 1);
  }
  return bounds.Empty() ? TRect{} : bounds;
}

// Locked: the rectangle around the pixels whose shown colour changed (see ForEachShownChange).
inline TRect ShownChangeBounds(const TCanvas& canvas, const TCanvasChanges& changes) {
  return ForEachShownChange(canvas, changes, [](std::int32_t, std::int32_t, TColor) {});
}

// Holds a canvas locked for one scope. Unlock ends the hold and lets the window catch up, which
// can fail and throw. Leaving the scope without it only releases the lock, as a destructor
// cannot let a failure through: what changed waits for the window's next look.
class TCanvasLock {
 public:
  explicit TCanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
  ~TCanvasLock() {
    if (held_) canvas_.Release();
  }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

  void Unlock() {
    held_ = false;
    canvas_.Unlock();
  }

 private:
  TCanvas& canvas_;
  bool held_ = true;
};
