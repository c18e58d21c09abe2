#include "Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {
// Beyond this many single pixels a frame is cheaper to present whole.
constexpr std::size_t kMaxTrackedPixels = 8192;
}  // namespace

TCanvas::TCanvas(int width, int height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, 0),
      lines_(width, height) {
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
  if (Inside(X, Y)) Put(X, Y, Entry(Color), Color);
}

std::uint8_t TCanvas::AddEntry(TColor color) {
  if (paletteSize_ < static_cast<int>(palette_.size())) {
    palette_[paletteSize_] = color;
    return static_cast<std::uint8_t>(paletteSize_++);
  }
  // Full: hand over an entry that no pixel uses any more.
  std::array<bool, 256> used{};
  for (const std::uint8_t pixel : pixels_) used[pixel] = true;
  const auto free = std::find(used.begin(), used.end(), false);
  if (free == used.end()) throw std::length_error("more than 256 colours on the canvas");
  const auto entry = static_cast<std::size_t>(free - used.begin());
  palette_[entry] = color;
  return static_cast<std::uint8_t>(entry);
}

void TCanvas::ReadRow(int X, int Y, int count, std::uint32_t* out) const {
  const std::uint8_t* row = &pixels_[Index(X, Y)];
  for (int i = 0; i < count; ++i) out[i] = palette_[row[i]];
}

std::vector<std::uint32_t> TCanvas::Pixels() const {
  std::vector<std::uint32_t> all(pixels_.size());
  for (std::size_t i = 0; i < pixels_.size(); ++i) all[i] = palette_[pixels_[i]];
  return all;
}

void TCanvas::Track(int X, int Y, TColor Color, TColor Was) {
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
    // The box's sides, about a thousand pixels a frame: over a line drawn before, put back
    // just what was written over it since, or else walk the buffer once, clipped.
    const AxisSpan span = AxisSpan::Of(from, to, width_, height_);
    if (span.Empty()) return;
    const bool backward = span.alongRow ? from.X > to.X : from.Y > to.Y;
    const auto putAt = [&](int place, std::uint8_t entry) {
      const TPoint pixel = span.Pixel(place);
      Put(pixel.X, pixel.Y, entry, color);
    };
    const bool redrawn = lines_.Redraw(span, color, backward, [&](std::span<const int> places) {
      const std::uint8_t entry = Entry(color);  // throws before anything changed
      for (const int place : places) putAt(place, entry);
    });
    if (redrawn) return;
    const std::uint8_t entry = Entry(color);
    if (backward)
      for (int place = span.end - 1; place >= span.begin; --place) putAt(place, entry);
    else
      for (int place = span.begin; place < span.end; ++place) putAt(place, entry);
    // Listed once walked whole, so that a walk cut short leaves it out.
    lines_.Add(span, color);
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
  lines_.Clear();
  palette_[0] = Color;
  paletteSize_ = 1;
  std::fill(pixels_.begin(), pixels_.end(), 0);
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
