/*
 * Keeps a fixed set of drawn lines and, for each, the places overwritten since. Writes append
 * places unsorted; a redraw sorts them and drops repeats. The row and column counts must change
 * with every listing and drop, as Crossed relies on them.
 */
#include "StraightLineCache.h"

#include <algorithm>
#include <functional>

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

std::span<const int> StraightLineCache::SortedPlaces(Line& line, bool backward) {
  int* const first = Places(line).data();
  int* last = first + line.count;
  if (backward)
    std::sort(first, last, std::greater<>());
  else
    std::sort(first, last);
  // Storing the shorter count keeps the list valid if putting the places back fails part-way.
  last = std::unique(first, last);
  line.count = static_cast<std::uint32_t>(last - first);
  return {first, last};
}

void StraightLineCache::Add(const AxisSpan& span, TColor color) noexcept {
  Line* slot = nullptr;
  for (Line& line : lines_)
    if (!slot || line.listed < slot->listed) slot = &line;  // a free one, or the oldest
  // Must come before the span is replaced, because Drop uses the old span to lower its row or
  // column count.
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
  // Cannot overflow: at most kMaxLines, 8, lines are counted at once.
  count = static_cast<std::uint8_t>(count + by);
}
