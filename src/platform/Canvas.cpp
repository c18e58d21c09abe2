#include "Canvas.h"

#include <algorithm>
#include <cstdlib>

namespace {
// Beyond this many single pixels a frame is cheaper to present whole.
constexpr std::size_t kMaxTrackedPixels = 8192;
}  // namespace

TCanvas::TCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, clBlack) {
  changes_.Pixels.reserve(kMaxTrackedPixels);
}

void TCanvas::Lock() {
  mutex_.lock();
}

void TCanvas::Unlock() {
  const std::unique_lock held(mutex_, std::adopt_lock);
  if (!changes_.Empty() && onChanged_) onChanged_();
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
  if (!Inside(X, Y)) return;
  std::uint32_t& pixel = pixels_[Index(X, Y)];
  if (pixel == Color) return;
  const TColor was = pixel;
  pixel = Color;
  Record(X, Y, Color, was);
}

void TCanvas::Record(int X, int Y, TColor Color, TColor Was) {
  if (changes_.Full) return;
  if (changes_.Pixels.size() == kMaxTrackedPixels) {
    changes_.Full = true;
    changes_.Pixels.clear();
    return;
  }
  changes_.Pixels.push_back({X, Y, Color, Was});
}

void TCanvas::Polyline(std::span<const TPoint> Points) {
  const TColor color = Pen.Color.load(std::memory_order_relaxed);
  for (std::size_t i = 1; i < Points.size(); ++i) Line(Points[i - 1], Points[i], color);
}

// Bresenham from `from`, stopping before `to`, as a pen's line-to does.
void TCanvas::Line(TPoint from, TPoint to, TColor color) {
  if (from.X == to.X || from.Y == to.Y) {
    // The box's sides, about a thousand pixels a frame: clip once and walk the buffer. After
    // the first frame they are already gray, so the walk is mostly one compare per pixel.
    const bool across = from.Y == to.Y;
    const int fixed = across ? from.Y : from.X;
    if (fixed < 0 || fixed >= (across ? height_ : width_)) return;
    const int limit = across ? width_ : height_;
    const int end = across ? to.X : to.Y;
    int p = across ? from.X : from.Y;
    const int step = p < end ? 1 : -1;
    if (step > 0 && p < 0) p = std::min(0, end);
    if (step < 0 && p >= limit) p = std::max(limit - 1, end);
    const int stop = step > 0 ? std::min(end, limit) : std::max(end, -1);
    for (; step > 0 ? p < stop : p > stop; p += step) {
      const int x = across ? p : fixed;
      const int y = across ? fixed : p;
      std::uint32_t& pixel = pixels_[Index(x, y)];
      if (pixel == color) continue;
      const TColor was = pixel;
      pixel = color;
      Record(x, y, color, was);
    }
    return;
  }
  const int dx = std::abs(to.X - from.X);
  const int dy = -std::abs(to.Y - from.Y);
  const int sx = from.X < to.X ? 1 : -1;
  const int sy = from.Y < to.Y ? 1 : -1;
  int err = dx + dy;
  int x = from.X;
  int y = from.Y;
  while (x != to.X || y != to.Y) {
    SetPixel(x, y, color);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TCanvas::Clear(TColor Color) {
  std::fill(pixels_.begin(), pixels_.end(), Color);
  changes_.Full = false;
  changes_.Cleared = Color;
  changes_.Pixels.clear();
}

void TCanvas::TakeChanges(TCanvasChanges& into) {
  into.Full = changes_.Full;
  into.Cleared = changes_.Cleared;
  into.Pixels.clear();
  into.Pixels.swap(changes_.Pixels);
  changes_.Full = false;
  changes_.Cleared.reset();
  changes_.Pixels.reserve(kMaxTrackedPixels);
}
