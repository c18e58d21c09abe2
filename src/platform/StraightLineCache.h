#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Types.h"

// The pixels of a line along a row or a column of a canvas: places [begin, end) along it, X
// along a row and Y along a column. Clipped to the canvas, so that lines drawing the same
// pixels are equal whichever way and however far past the edges they were drawn.
struct AxisSpan {
  bool alongRow = true;
  int at = 0;  // the row or the column
  int begin = 0;
  int end = 0;

  // The pixels of the line from `from` to `to`, `to` left out, on a `width` x `height` canvas.
  // The two points share a row (a point counts as one) or a column.
  static AxisSpan Of(TPoint from, TPoint to, int width, int height) {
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

  bool Empty() const { return begin >= end; }
  bool Holds(int X, int Y) const {
    const int place = alongRow ? X : Y;
    return (alongRow ? Y : X) == at && place >= begin && place < end;
  }
  TPoint Pixel(int place) const { return alongRow ? TPoint{place, at} : TPoint{at, place}; }
  friend bool operator==(const AxisSpan&, const AxisSpan&) = default;
};

// Lines along rows and columns drawn whole since the canvas was last cleared, each with the
// places along it that have been written in another colour since. Drawing one of them again
// needs only those places put back, not a walk: the box is drawn over every frame, and its
// upright sides alone cross some four hundred rows, each a cache line the frame would
// otherwise fetch.
//
// What holds between the canvas's calls:
// - Every pixel of a listed line holds the line's colour, except at the places on its list.
//   (The list may also name places that have got the colour back, some more than once.)
// - A list holds at most kMaxPlaces places; a line that would need one more is dropped, since
//   walking it again costs no more than putting that many back.
// - At most kMaxLines lines are listed; listing one more drops the one listed longest ago.
// - Listed lines are not empty, and rows_[y] and columns_[x] count those along row y and
//   column x.
class StraightLineCache {
 public:
  static constexpr std::size_t kMaxLines = 8;
  static constexpr std::size_t kMaxPlaces = 256;

  StraightLineCache(int width, int height);

  // Whether a listed line lies along row Y or column X, which must be inside the canvas: for
  // most pixels it does not, and asking costs two reads.
  bool Crossed(int X, int Y) const { return rows_[Y] + columns_[X] != 0; }

  // After (X, Y) changed to `color`: the lines of other colours through it list the place.
  void WrittenOver(int X, int Y, TColor color) noexcept;

  // Redraws the listed line with these pixels in `color`, if there is one: hands `putBack` the
  // places written over since, in the order a walk in that direction meets them, each once;
  // false when no such line is listed. Putting back writes the line's own colour, so it never
  // lists a place on the line nor drops it; the list is emptied only once `putBack` returns,
  // so a failure part-way leaves it naming every place still to put back.
  template <class PutBack>
  bool Redraw(const AxisSpan& span, TColor color, bool backward, PutBack putBack) {
    Line* const line = Find(span, color);
    if (!line) return false;
    if (line->count > 0) putBack(SortedPlaces(*line, backward));
    line->count = 0;
    return true;
  }

  // Lists a line just drawn whole in `color`; `span` is not empty.
  void Add(const AxisSpan& span, TColor color) noexcept;

  // The canvas was filled with one colour: every line is dropped.
  void Clear() noexcept;

 private:
  struct Line {
    AxisSpan span;
    TColor color = clBlack;
    std::uint32_t count = 0;   // of its places
    std::uint64_t listed = 0;  // when it was listed, counted in listings; 0 for a free slot
  };

  Line* Find(const AxisSpan& span, TColor color) {
    for (Line& line : lines_)
      if (line.listed != 0 && line.span == span && line.color == color) return &line;
    return nullptr;
  }
  std::array<int, kMaxPlaces>& Places(const Line& line) {
    return places_[static_cast<std::size_t>(&line - lines_.data())];
  }
  std::span<const int> SortedPlaces(Line& line, bool backward);
  void Drop(Line& line) noexcept;
  void Count(const AxisSpan& span, int by) noexcept;

  // Slots never move, so a line stays where it is while others are dropped around it. The lines
  // lie together, apart from their places, as every write on a row or a column they lie
  // along looks at all of them.
  std::array<Line, kMaxLines> lines_;
  std::array<std::array<int, kMaxPlaces>, kMaxLines> places_;
  std::uint64_t listings_ = 0;
  std::vector<std::uint8_t> rows_, columns_;
};
