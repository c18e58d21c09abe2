#include "Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {
// Beyond this many single pixels a frame is cheaper to present whole.
constexpr std::size_t kMaxTrackedPixels = 8192;
}  // namespace

TCanvas::TCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0) {
  changes_.Pixels.reserve(kMaxTrackedPixels);
  intact_.reserve(kMaxIntact);
  linesInRow_.resize(height);
  linesInColumn_.resize(width);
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
  const std::uint8_t entry = Entry(Color);
  std::uint8_t& pixel = pixels_[Index(X, Y)];
  if (pixel == entry) return;
  const TColor was = palette_[pixel];
  pixel = entry;
  Record(X, Y, Color, was);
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
    // The box's sides, about a thousand pixels a frame: clip once and walk the buffer, or, over
    // a line drawn before, put back just what was written over it since.
    const bool across = from.Y == to.Y;
    const auto standing = [&] {
      return std::find_if(intact_.begin(), intact_.end(), [&](const Segment& line) {
        return line.from == from && line.to == to && line.color == color;
      });
    };
    if (const auto line = standing(); line != intact_.end()) {
      std::vector<int> todo;
      todo.swap(line->damaged);
      if ((across ? from.X : from.Y) < (across ? to.X : to.Y))
        std::sort(todo.begin(), todo.end());
      else
        std::sort(todo.begin(), todo.end(), std::greater<>());
      todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
      for (const int p : todo) SetPixel(across ? p : from.X, across ? from.Y : p, color);
      // Found again: putting pixels back may have dropped other lines from the list.
      todo.clear();
      standing()->damaged.swap(todo);
      return;
    }
    const int fixed = across ? from.Y : from.X;
    if (fixed < 0 || fixed >= (across ? height_ : width_)) return;
    const int limit = across ? width_ : height_;
    const int end = across ? to.X : to.Y;
    int p = across ? from.X : from.Y;
    const int step = p < end ? 1 : -1;
    if (step > 0 && p < 0) p = std::min(0, end);
    if (step < 0 && p >= limit) p = std::max(limit - 1, end);
    const int stop = step > 0 ? std::min(end, limit) : std::max(end, -1);
    const std::uint8_t entry = Entry(color);
    for (; step > 0 ? p < stop : p > stop; p += step) {
      const int x = across ? p : fixed;
      const int y = across ? fixed : p;
      std::uint8_t& pixel = pixels_[Index(x, y)];
      if (pixel == entry) continue;
      const TColor was = palette_[pixel];
      pixel = entry;
      Record(x, y, color, was);
    }
    if (intact_.size() == kMaxIntact) {
      Stand(intact_.front(), -1);
      intact_.erase(intact_.begin());
    }
    Stand(intact_.emplace_back(Segment{from, to, color, {}}), 1);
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

// A pixel changed to `Color`: lines of another colour through it have one more pixel to put back.
void TCanvas::Damage(int X, int Y, TColor Color) {
  for (auto line = intact_.begin(); line != intact_.end();) {
    const bool across = line->from.Y == line->to.Y;
    const int at = across ? X : Y;
    const int start = across ? line->from.X : line->from.Y;
    const int end = across ? line->to.X : line->to.Y;
    const bool on = (across ? Y == line->from.Y : X == line->from.X) &&
                    (start < end ? at >= start && at < end : at <= start && at > end);
    if (on && line->color != Color) {
      if (line->damaged.size() == kMaxDamaged) {
        Stand(*line, -1);
        line = intact_.erase(line);
        continue;
      }
      line->damaged.push_back(at);
    }
    ++line;
  }
}

// Counts a line in (by 1) or out (by -1) of the rows or the column it lies along.
void TCanvas::Stand(const Segment& line, int by) {
  if (line.from.Y == line.to.Y) {
    if (line.from.Y < 0 || line.from.Y >= height_) return;
    linesInRow_[line.from.Y] = static_cast<std::uint8_t>(linesInRow_[line.from.Y] + by);
  } else if (line.from.X >= 0 && line.from.X < width_) {
    linesInColumn_[line.from.X] = static_cast<std::uint8_t>(linesInColumn_[line.from.X] + by);
  }
}

void TCanvas::Clear(TColor Color) {
  for (const Segment& line : intact_) Stand(line, -1);
  intact_.clear();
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
