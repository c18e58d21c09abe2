#include "StraightLineCache.h"

#include <algorithm>
#include <functional>

AxisSpan AxisSpan::Of(TPoint from, TPoint to, int width, int height) {
  AxisSpan span;
  span.alongRow = from.Y == to.Y;
  span.at = span.alongRow ? from.Y : from.X;
  if (span.at < 0 || span.at >= (span.alongRow ? height : width)) return span;
  const int start = span.alongRow ? from.X : from.Y;
  const int stop = span.alongRow ? to.X : to.Y;
  const int limit = span.alongRow ? width : height;
  if (start <= stop) {  // start up to stop - 1
    span.begin = std::max(start, 0);
    span.end = std::min(stop, limit);
  } else {  // start down to stop + 1
    span.begin = std::max(stop + 1, 0);
    span.end = start >= limit ? limit : start + 1;
  }
  return span;
}

StraightLineCache::StraightLineCache(int width, int height)
    : rows_(static_cast<std::size_t>(height)), columns_(static_cast<std::size_t>(width)) {}

void StraightLineCache::WrittenOver(int X, int Y, TColor color) noexcept {
  for (Line& line : lines_) {
    if (line.listed == 0 || line.color == color || !line.span.Holds(X, Y)) continue;
    if (line.count == kMaxPlaces) {
      Drop(line);
      continue;
    }
    Places(line)[line.count++] = line.span.alongRow ? X : Y;
  }
}

StraightLineCache::Line* StraightLineCache::Find(const AxisSpan& span, TColor color) {
  for (Line& line : lines_)
    if (line.listed != 0 && line.span == span && line.color == color) return &line;
  return nullptr;
}

std::span<const int> StraightLineCache::SortedPlaces(Line& line, bool backward) {
  int* const first = Places(line).data();
  int* last = first + line.count;
  if (backward)
    std::sort(first, last, std::greater<>());
  else
    std::sort(first, last);
  last = std::unique(first, last);
  line.count = static_cast<std::uint32_t>(last - first);
  return {first, last};
}

void StraightLineCache::Add(const AxisSpan& span, TColor color) noexcept {
  Line* slot = nullptr;
  for (Line& line : lines_)
    if (!slot || line.listed < slot->listed) slot = &line;  // a free one, or the oldest
  if (slot->listed != 0) Drop(*slot);
  slot->span = span;
  slot->color = color;
  slot->listed = ++listings_;
  slot->count = 0;
  Count(span, 1);
}

void StraightLineCache::Clear() noexcept {
  for (Line& line : lines_)
    if (line.listed != 0) Drop(line);
}

void StraightLineCache::Drop(Line& line) noexcept {
  Count(line.span, -1);
  line.listed = 0;
}

void StraightLineCache::Count(const AxisSpan& span, int by) noexcept {
  std::uint8_t& count = (span.alongRow ? rows_ : columns_)[static_cast<std::size_t>(span.at)];
  count = static_cast<std::uint8_t>(count + by);
}
