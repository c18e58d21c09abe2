#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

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

// The window's client area as a 32-bit XRGB buffer, shared by the render thread (frames) and
// the UI thread (repaints, presenting). Every access to the pixels is between Lock and Unlock.
class TCanvas {
 public:
  TCanvas(int width, int height);
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  void Lock();
  // Lets the window catch up (see SetOnChanged) if the pixels changed, then releases the lock,
  // also when catching up fails.
  void Unlock();

  // Locked: coordinates outside the client area are dropped.
  void SetPixel(int X, int Y, TColor Color);
  // Locked; inline, as the window reads back every changed pixel of every frame.
  TColor GetPixel(int X, int Y) const { return Inside(X, Y) ? pixels_[Index(X, Y)] : clBlack; }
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
  // Locked: the rows of pixels, Width() per row.
  std::span<const std::uint32_t> Buffer() const { return pixels_; }

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Called by an Unlock that follows a change, with the lock still held, so that what it sends
  // to the screen is ordered with every other holder's. Set before drawing starts.
  void SetOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  TPen Pen;

 private:
  bool Inside(int X, int Y) const { return X >= 0 && Y >= 0 && X < width_ && Y < height_; }
  std::size_t Index(int X, int Y) const { return static_cast<std::size_t>(Y) * width_ + X; }
  void Record(int X, int Y, TColor Color, TColor Was);
  void Line(TPoint from, TPoint to, TColor color);

  const int width_;
  const int height_;
  std::mutex mutex_;
  std::vector<std::uint32_t> pixels_;
  TCanvasChanges changes_;
  std::function<void()> onChanged_;
};

// Locked: calls `send(X, Y, Color)` once for every pixel in `changes.Pixels` whose colour now
// differs from what the window shows. A pixel may be written more than once in a frame: what it
// shows now is in the buffer, and what the window shows is what it held before the first of a
// run of writes to it. A star that has not moved a whole pixel is erased and drawn again on the
// same pixel: nothing to send.
template <class Send>
void ForEachShownChange(const TCanvas& canvas, const TCanvasChanges& changes, Send send) {
  const auto& pixels = changes.Pixels;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto& pixel = pixels[i];
    const TColor shown = pixel.Was;
    while (i + 1 < pixels.size() && pixels[i + 1].X == pixel.X && pixels[i + 1].Y == pixel.Y) ++i;
    const TColor color = canvas.GetPixel(pixel.X, pixel.Y);
    if (color != shown) send(pixel.X, pixel.Y, color);
  }
}

// Holds a canvas locked for one scope. Unlock ends the hold early where a failure of the
// window's catching up must leave as an exception, which a destructor cannot let through.
class TCanvasLock {
 public:
  explicit TCanvasLock(TCanvas& canvas) : canvas_(canvas) { canvas_.Lock(); }
  ~TCanvasLock() {
    if (held_) canvas_.Unlock();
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
