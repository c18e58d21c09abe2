// The canvas: pixels, lines, the changes a window follows, its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Canvas.h"
#include "platform/WindowSystem.h"

namespace {
// The canvas as rows of characters: '.' black, '#' white, '+' gray, '?' anything else.
std::vector<std::string> Picture(const TCanvas& canvas) {
  std::vector<std::string> rows;
  for (int y = 0; y < canvas.Height(); ++y) {
    std::string row;
    for (int x = 0; x < canvas.Width(); ++x) {
      switch (canvas.GetPixel(x, y)) {
        case clBlack: row += '.'; break;
        case clWhite: row += '#'; break;
        case clGray: row += '+'; break;
        default: row += '?'; break;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Canvas, DropsPixelWritesOutsideTheClientArea) {
  TCanvas canvas(4, 3);
  const TCanvasLock lock(canvas);
  for (const auto [x, y] : std::array<std::array<int, 2>, 8>{
           {{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {-1, -1}, {4, 3}, {-100000, 5}, {5, 100000}}})
    canvas.SetPixel(x, y, clWhite);
  canvas.SetPixel(3, 2, clWhite);
  canvas.SetPixel(0, 0, clGray);
  EXPECT_EQ(Picture(canvas), (std::vector<std::string>{"+...", "....", "...#"}));
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  ASSERT_EQ(changes.Pixels.size(), 2u);
  EXPECT_EQ(changes.Pixels[0].X, 3);
  EXPECT_EQ(changes.Pixels[1].Color, clGray);
}

// A box outline on an 8 x 6 canvas, drawn as the program draws its box.
constexpr std::array<TPoint, 5> kBox{{{1, 1}, {1, 4}, {6, 4}, {6, 1}, {1, 1}}};

TEST(Canvas, PolylineOfTheBoxIsAClosedOutlineWithEveryCorner) {
  TCanvas canvas(8, 6);
  canvas.Pen.Color = clGray;
  const TCanvasLock lock(canvas);
  canvas.Polyline(kBox);
  EXPECT_EQ(Picture(canvas), (std::vector<std::string>{
                                 "........",
                                 ".++++++.",
                                 ".+....+.",
                                 ".+....+.",
                                 ".++++++.",
                                 "........",
                             }));
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  EXPECT_EQ(changes.Pixels.size(), 16u) << "each corner drawn once";
}

TEST(Canvas, PolylineLeavesEachEndPointToTheNextLine) {
  struct Case {
    std::vector<TPoint> points;
    std::vector<std::string> picture;
  };
  const Case cases[] = {
      {{{0, 0}, {3, 0}}, {"###..", ".....", "....."}},          // the last point stays off
      {{{4, 0}, {0, 0}, {0, 2}}, {"#####", "#....", "....."}},  // the corner by the next line
      {{{2, 1}}, {".....", ".....", "....."}},                  // one point draws nothing
      {{{3, 1}, {7, 1}}, {".....", "...##", "....."}},          // clipped at the edge
  };
  for (const Case& c : cases) {
    TCanvas canvas(5, 3);
    canvas.Pen.Color = clWhite;
    const TCanvasLock lock(canvas);
    canvas.Polyline(c.points);
    EXPECT_EQ(Picture(canvas), c.picture) << c.points.size() << " points";
  }
}

// Positions of the listed changes, in the order they were made.
std::vector<TPoint> ChangedPlaces(TCanvas& canvas) {
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  std::vector<TPoint> places;
  for (const auto& pixel : changes.Pixels) places.push_back({pixel.X, pixel.Y});
  return places;
}

TEST(Canvas, ALineDrawnAgainPutsBackWhatWasWrittenOverInTheOrderOfAWalk) {
  TCanvas canvas(8, 6);
  canvas.Pen.Color = clGray;
  const TCanvasLock lock(canvas);
  canvas.Polyline(kBox);
  ChangedPlaces(canvas);

  canvas.SetPixel(3, 1, clWhite);  // the top, drawn right to left: put back after (4, 1)
  canvas.SetPixel(4, 1, clBlack);
  canvas.SetPixel(1, 2, clWhite);  // the left side, drawn first
  canvas.SetPixel(6, 2, clWhite);  // written over and back again: nothing to put back
  canvas.SetPixel(6, 2, clGray);
  canvas.SetPixel(2, 2, clWhite);  // inside the box: stays
  ChangedPlaces(canvas);
  canvas.Polyline(kBox);
  EXPECT_EQ(ChangedPlaces(canvas), (std::vector<TPoint>{{1, 2}, {4, 1}, {3, 1}}));
  EXPECT_EQ(Picture(canvas), (std::vector<std::string>{
                                 "........",
                                 ".++++++.",
                                 ".+#...+.",
                                 ".+....+.",
                                 ".++++++.",
                                 "........",
                             }));

  // After a clear, or in another colour, every pixel of the outline is drawn afresh.
  canvas.Clear(clBlack);
  canvas.Polyline(kBox);
  EXPECT_EQ(ChangedPlaces(canvas).size(), 16u);
  canvas.Pen.Color = clWhite;
  canvas.Polyline(kBox);
  EXPECT_EQ(ChangedPlaces(canvas).size(), 16u);
  EXPECT_EQ(Picture(canvas)[1], ".######.");
}

TEST(Canvas, ALineWrittenOverAllAlongIsDrawnWholeAgain) {
  TCanvas canvas(2, 600);
  canvas.Pen.Color = clGray;
  const std::array<TPoint, 2> side{{{0, 0}, {0, 600}}};
  const TCanvasLock lock(canvas);
  canvas.Polyline(side);
  for (int y = 599; y >= 0; --y) canvas.SetPixel(0, y, clWhite);
  ChangedPlaces(canvas);
  canvas.Polyline(side);
  const auto places = ChangedPlaces(canvas);
  ASSERT_EQ(places.size(), 600u);
  EXPECT_EQ(places.front(), (TPoint{0, 0}));
  EXPECT_EQ(places.back(), (TPoint{0, 599}));
  for (int y = 0; y < 600; ++y) ASSERT_EQ(canvas.GetPixel(0, y), clGray) << y;
}

TEST(Canvas, LinesPutBackAndWalkedAgainEndAsWholeAsEverDrawnOnTop) {
  TCanvas canvas(600, 10);
  const std::array<TPoint, 2> across{{{0, 3}, {600, 3}}};
  const std::array<TPoint, 2> upright{{{3, 0}, {3, 10}}};
  const TCanvasLock lock(canvas);
  canvas.Pen.Color = clWhite;
  canvas.Polyline(across);
  canvas.Pen.Color = clGray;
  canvas.Polyline(upright);                                       // over (3, 3)
  canvas.SetPixel(3, 3, clBlack);                                 // over both
  for (int x = 10; x < 264; ++x) canvas.SetPixel(x, 3, clBlack);  // the white line, at length
  // Putting (3, 3) back in gray is one write too many over the white line, which is dropped
  // from the lines kept whole while the upright one is being put back.
  canvas.Polyline(upright);
  EXPECT_EQ(canvas.GetPixel(3, 3), clGray);
  canvas.Pen.Color = clWhite;
  canvas.Polyline(across);  // walked again
  for (int x = 0; x < 600; ++x) ASSERT_EQ(canvas.GetPixel(x, 3), clWhite) << x;
  canvas.Pen.Color = clGray;
  canvas.Polyline(upright);
  for (int y = 0; y < 10; ++y) ASSERT_EQ(canvas.GetPixel(3, y), clGray) << y;
}

TEST(Canvas, HoldsUpTo256ColoursAtOnce) {
  TCanvas canvas(300, 1);
  const TCanvasLock lock(canvas);
  // 255 colours beside black fill the palette.
  for (int x = 0; x < 255; ++x) canvas.SetPixel(x, 0, 0x010000 + x);
  EXPECT_THROW(canvas.SetPixel(299, 0, 0x123456), std::length_error);
  EXPECT_EQ(canvas.GetPixel(299, 0), clBlack) << "a colour that cannot be held changes nothing";

  // A colour no pixel holds any more makes room for a new one.
  canvas.SetPixel(7, 0, clBlack);
  canvas.SetPixel(299, 0, 0x123456);
  const auto pixels = canvas.Pixels();
  for (int x = 0; x < 255; ++x) ASSERT_EQ(pixels[x], x == 7 ? clBlack : 0x010000u + x) << x;
  EXPECT_EQ(pixels[299], 0x123456u);

  // A clear leaves one colour.
  canvas.Clear(clGray);
  for (int x = 0; x < 255; ++x) canvas.SetPixel(x, 0, 0x020000 + x);
  EXPECT_EQ(canvas.GetPixel(254, 0), 0x0200FEu);
  EXPECT_EQ(canvas.GetPixel(255, 0), clGray);
}

// A canvas kept the plain way, for the real one to be checked against: a colour per pixel, every
// line walked pixel by pixel, nothing remembered between lines.
class PlainCanvas {
 public:
  PlainCanvas(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}

  void SetPixel(int x, int y, TColor color) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
      pixels_[static_cast<std::size_t>(y) * width_ + x] = color;
  }
  void Polyline(const std::vector<TPoint>& points, TColor color) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      const TPoint from = points[i - 1];
      const TPoint to = points[i];
      const int dx = std::abs(to.X - from.X);
      const int dy = -std::abs(to.Y - from.Y);
      int err = dx + dy;
      for (TPoint at = from; at != to;) {
        SetPixel(at.X, at.Y, color);
        const int e2 = 2 * err;
        if (e2 >= dy) {
          err += dy;
          at.X += from.X < to.X ? 1 : -1;
        }
        if (e2 <= dx) {
          err += dx;
          at.Y += from.Y < to.Y ? 1 : -1;
        }
      }
    }
  }
  void Clear(TColor color) { std::fill(pixels_.begin(), pixels_.end(), color); }
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

 private:
  int width_, height_;
  std::vector<std::uint32_t> pixels_;
};

// Frames of drawing, each ended by an Unlock.
class Script {
 public:
  struct Op {
    enum class Kind { Pixel, Lines, Clear } kind;
    std::vector<TPoint> points;  // one for a pixel
    TColor color;
    bool throws = false;  // meets a palette full of colours in use: throws, changes nothing
  };

  Script& Pixel(int x, int y, TColor color) { return Add({Op::Kind::Pixel, {{x, y}}, color}); }
  Script& Lines(std::vector<TPoint> points, TColor color) {
    return Add({Op::Kind::Lines, std::move(points), color});
  }
  Script& Clear(TColor color) { return Add({Op::Kind::Clear, {}, color}); }
  Script& Throws() {
    frames.back().back().throws = true;
    return *this;
  }
  Script& Unlock() {
    frames.emplace_back();
    return *this;
  }

  std::vector<std::vector<Op>> frames{1};

 private:
  Script& Add(Op op) {
    frames.back().push_back(std::move(op));
    return *this;
  }
};

// Where two pictures of `width` columns first differ; empty when they agree.
std::string FirstDifference(const std::vector<std::uint32_t>& picture,
                            const std::vector<std::uint32_t>& expected, int width) {
  const auto at = std::mismatch(picture.begin(), picture.end(), expected.begin()).first;
  if (at == picture.end()) return "";
  const auto i = at - picture.begin();
  std::ostringstream where;
  where << "(" << i % width << ", " << i / width << ") is " << std::hex << *at << " not "
        << expected[static_cast<std::size_t>(i)];
  return where.str();
}

// Runs `script` on a canvas and on a plain one, with a window following the canvas's changes as
// the presenters do. Says where the first of the three disagreed; empty when they never did.
std::string Replay(const Script& script, int width, int height) {
  TCanvas canvas(width, height);
  PlainCanvas plain(width, height);
  std::vector<std::uint32_t> shown(static_cast<std::size_t>(width) * height, clBlack);
  TCanvasChanges changes;
  canvas.SetOnChanged([&] {
    canvas.TakeChanges(changes);
    if (changes.Full) {
      shown = canvas.Pixels();
      return;
    }
    if (changes.Cleared) std::fill(shown.begin(), shown.end(), *changes.Cleared);
    ForEachShownChange(canvas, changes, [&](std::int32_t x, std::int32_t y, TColor color) {
      shown[static_cast<std::size_t>(y) * width + x] = color;
    });
  });
  for (std::size_t frame = 0; frame < script.frames.size(); ++frame) {
    std::ostringstream failure;
    failure << "frame " << frame + 1 << ": ";
    TCanvasLock lock(canvas);
    for (std::size_t i = 0; i < script.frames[frame].size(); ++i) {
      const Script::Op& op = script.frames[frame][i];
      canvas.Pen.Color = op.color;
      bool threw = false;
      try {
        switch (op.kind) {
          case Script::Op::Kind::Pixel:
            canvas.SetPixel(op.points[0].X, op.points[0].Y, op.color);
            break;
          case Script::Op::Kind::Lines: canvas.Polyline(op.points); break;
          case Script::Op::Kind::Clear: canvas.Clear(op.color); break;
        }
      } catch (const std::length_error&) {
        threw = true;
      }
      if (threw != op.throws)
        return failure.str() + "step " + std::to_string(i + 1) +
               (threw ? " threw" : " did not throw");
      if (threw) continue;
      switch (op.kind) {
        case Script::Op::Kind::Pixel:
          plain.SetPixel(op.points[0].X, op.points[0].Y, op.color);
          break;
        case Script::Op::Kind::Lines: plain.Polyline(op.points, op.color); break;
        case Script::Op::Kind::Clear: plain.Clear(op.color); break;
      }
    }
    lock.Unlock();
    const TCanvasLock look(canvas);
    if (const auto at = FirstDifference(canvas.Pixels(), plain.Pixels(), width); !at.empty())
      return failure.str() + "the canvas at " + at;
    if (const auto at = FirstDifference(shown, plain.Pixels(), width); !at.empty())
      return failure.str() + "the window at " + at;
  }
  return "";
}

// Brings every one of the canvas's 256 palette entries into use, gray's given to a new colour:
// row 0's first four pixels were gray and are now white, 254 new colours lie along row 6.
Script& FillThePalette(Script& script) {
  script.Lines({{0, 0}, {4, 0}}, clGray).Unlock();
  for (int x = 0; x < 4; ++x) script.Pixel(x, 0, clWhite);
  script.Unlock();
  for (int x = 0; x < 253; ++x) script.Pixel(x, 6, 0x010000 + x);  // the palette is full
  return script.Pixel(253, 6, 0x010000 + 253).Unlock();            // takes gray's entry
}

// Whatever the canvas does to draw a line again quickly, what it and a window following its
// changes show is what plain pixel writes and line walks give.
TEST(Canvas, DrawsAsPlainWritesAndWalksWouldWhateverItRemembersOfItsLines) {
  constexpr int kWidth = 300;
  constexpr int kHeight = 12;
  const std::vector<TPoint> box{{10, 2}, {10, 9}, {289, 9}, {289, 2}, {10, 2}};
  const std::vector<TPoint> row{{20, 5}, {60, 5}};
  const std::vector<TPoint> overlapping{{40, 5}, {80, 5}};
  const std::vector<TPoint> column{{50, 0}, {50, 12}};
  const std::vector<TPoint> full{{0, 3}, {300, 3}};
  const std::vector<TPoint> start{{0, 0}, {4, 0}};
  constexpr TColor kBlue = 0x3366CC;
  struct Case {
    const char* what;
    Script script;
  };
  const Case cases[] = {
      {"lines overlapping in one colour", Script()
                                              .Lines(row, clGray)
                                              .Lines(overlapping, clGray)
                                              .Lines(column, clGray)
                                              .Unlock()
                                              .Pixel(50, 5, clWhite)
                                              .Pixel(30, 5, clWhite)
                                              .Pixel(70, 5, clWhite)
                                              .Pixel(45, 5, clBlack)
                                              .Unlock()
                                              .Lines(row, clGray)
                                              .Unlock()
                                              .Lines(overlapping, clGray)
                                              .Lines(column, clGray)
                                              .Unlock()
                                              .Pixel(50, 5, clBlack)
                                              .Lines(column, clGray)
                                              .Pixel(50, 5, clWhite)
                                              .Lines(overlapping, clGray)
                                              .Unlock()
                                              .Lines(row, clGray)},
      {"lines overlapping in two colours, one drawn backward",
       Script()
           .Lines(row, clGray)
           .Lines({{60, 5}, {40, 5}}, clWhite)
           .Lines(column, kBlue)
           .Unlock()
           .Lines(row, clGray)
           .Unlock()
           .Lines({{60, 5}, {40, 5}}, clWhite)
           .Lines(column, kBlue)
           .Unlock()
           .Pixel(45, 5, clGray)
           .Pixel(50, 7, clWhite)
           .Lines({{59, 5}, {19, 5}}, clGray)  // the same pixels as `row`, walked the other way
           .Lines({{60, 5}, {40, 5}}, clWhite)
           .Unlock()
           .Lines(column, kBlue)
           .Lines(row, clGray)},
      {"a star on each corner of the box", Script()
                                               .Lines(box, clGray)
                                               .Unlock()
                                               .Pixel(10, 2, clWhite)
                                               .Pixel(10, 9, clWhite)
                                               .Pixel(289, 9, clWhite)
                                               .Pixel(289, 2, clWhite)
                                               .Pixel(11, 2, clWhite)
                                               .Unlock()
                                               .Lines(box, clGray)
                                               .Unlock()
                                               .Pixel(10, 2, clWhite)
                                               .Pixel(10, 9, clBlack)
                                               .Lines(box, clGray)
                                               .Pixel(289, 9, clWhite)
                                               .Unlock()
                                               .Lines(box, clGray)},
      {"a clear midway", Script()
                             .Lines(box, clGray)
                             .Pixel(100, 2, clWhite)
                             .Unlock()
                             .Lines(box, clGray)
                             .Pixel(100, 9, clWhite)
                             .Clear(clBlack)
                             .Pixel(100, 2, clWhite)
                             .Lines(box, clGray)
                             .Unlock()
                             .Pixel(120, 9, clWhite)
                             .Clear(clGray)
                             .Lines(box, clGray)
                             .Pixel(130, 2, clBlack)
                             .Unlock()
                             .Lines(box, clGray)
                             .Unlock()
                             .Clear(clBlack)
                             .Unlock()
                             .Lines(box, clGray)},
      {"nine lines",
       [] {
         Script script;
         const auto line = [](int i) { return std::vector<TPoint>{{i * 30, i}, {i * 30 + 20, i}}; };
         for (int i = 0; i < 9; ++i) script.Lines(line(i), clGray);
         script.Unlock();
         for (int i = 0; i < 9; ++i) script.Pixel(i * 30 + 5, i, clWhite);
         script.Unlock();
         for (int i = 0; i < 9; ++i)
           script.Lines(line(i), clGray);  // the first was dropped for the ninth
         script.Unlock();
         for (int i = 0; i < 9; ++i) script.Pixel(i * 30 + 6, i, clWhite);
         for (int i = 8; i >= 0; --i) script.Lines(line(i), clGray);
         return script;
       }()},
      {"257 writes over one line",
       [&] {
         Script script;
         script.Lines(full, clGray).Unlock();
         for (int x = 0; x < 256; ++x) script.Pixel(x, 3, x % 2 ? clWhite : clBlack);
         script.Unlock().Lines(full, clGray).Unlock();  // 256 places put back
         for (int x = 0; x < 257; ++x) script.Pixel(x, 3, clWhite);
         script.Unlock().Lines(full, clGray).Unlock();
         for (int i = 0; i < 257; ++i) script.Pixel(7, 3, i % 2 ? clBlack : clWhite);
         script.Lines(full, clGray).Pixel(8, 3, clWhite).Unlock().Lines(full, clGray);
         return script;
       }()},
      {"a colour freed and reused",
       [&] {
         Script script;
         FillThePalette(script)
             .Pixel(0, 6, clBlack)  // frees an entry, which gray takes
             .Lines(start, clGray)
             .Unlock()
             .Pixel(1, 0, 0x0A0B0C)  // takes white's
             .Unlock()
             .Lines(start, clGray);
         return script;
       }()},
      {"a throwing write",
       [&] {
         Script script;
         FillThePalette(script)
             .Lines(start, clGray)
             .Throws()
             .Unlock()
             .Pixel(5, 5, 0x123456)
             .Throws()
             .Lines({{0, 11}, {300, 11}}, 0x654321)
             .Throws()
             .Lines({{0, 0}, {5, 5}}, 0x111111)
             .Throws()
             .Unlock()
             .Pixel(0, 6, clBlack)
             .Unlock()
             .Lines(start, clGray);
         return script;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(Replay(c.script, kWidth, kHeight), "") << c.what;
}

TEST(Canvas, ClearPaintsEverythingAndSaysSoInTheChanges) {
  TCanvas canvas(3, 2);
  const TCanvasLock lock(canvas);
  canvas.SetPixel(1, 1, clWhite);
  canvas.Clear(clGray);
  canvas.SetPixel(0, 0, clWhite);  // written after the clear: listed on top of it
  EXPECT_EQ(Picture(canvas), (std::vector<std::string>{"#++", "+++"}));
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  EXPECT_EQ(changes.Cleared, clGray);
  EXPECT_FALSE(changes.Full);
  ASSERT_EQ(changes.Pixels.size(), 1u);
  EXPECT_EQ(changes.Pixels[0].Color, clWhite);
  canvas.TakeChanges(changes);
  EXPECT_TRUE(changes.Empty()) << "the next take starts afresh";
}

TEST(Canvas, TracksChangedPixelsInWriteOrderUntilTooManyForSinglePixels) {
  TCanvas canvas(100, 100);
  const TCanvasLock lock(canvas);
  canvas.SetPixel(5, 6, clWhite);
  canvas.SetPixel(5, 6, clWhite);  // no change: nothing to show
  canvas.SetPixel(7, 8, clBlack);  // already black
  canvas.SetPixel(1, 2, clGray);
  canvas.SetPixel(5, 6, clBlack);
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  EXPECT_FALSE(changes.Full);
  ASSERT_EQ(changes.Pixels.size(), 3u);
  EXPECT_EQ((std::array{changes.Pixels[0].X, changes.Pixels[0].Y}), (std::array{5, 6}));
  EXPECT_EQ(changes.Pixels[1].Color, clGray);
  EXPECT_EQ(changes.Pixels[2].Color, clBlack);

  // A frame that changes every pixel of a large area is presented whole instead.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) canvas.SetPixel(x, y, clWhite);
  canvas.TakeChanges(changes);
  EXPECT_TRUE(changes.Full);
  EXPECT_TRUE(changes.Pixels.empty());
  canvas.SetPixel(0, 0, clGray);
  canvas.TakeChanges(changes);
  EXPECT_FALSE(changes.Full);
  EXPECT_EQ(changes.Pixels.size(), 1u);
}

TEST(Canvas, UnlockLetsTheWindowCatchUpOnlyAfterAChange) {
  TCanvas canvas(4, 4);
  int wakes = 0;
  TCanvasChanges taken;
  canvas.SetOnChanged([&] {
    ++wakes;
    canvas.TakeChanges(taken);  // still under the lock of the Unlock that called it
  });
  const auto frame = [&](const std::function<void()>& draw) {
    TCanvasLock lock(canvas);
    draw();
    lock.Unlock();
  };
  frame([] {});
  EXPECT_EQ(wakes, 0);
  frame([&] { canvas.SetPixel(1, 1, clWhite); });
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(taken.Pixels.size(), 1u);
  frame([&] {
    canvas.SetPixel(1, 1, clWhite);  // same colour again
    canvas.SetPixel(9, 9, clWhite);  // outside
  });
  EXPECT_EQ(wakes, 1);
  frame([&] { canvas.Clear(clBlack); });
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(taken.Cleared, clBlack);
}

// The window's catching up fails: the failure leaves Unlock with the lock released. A scope left
// without Unlock, as when drawing throws, only releases the lock: a second failure thrown from
// the guard's destructor would end the program.
TEST(Canvas, AFailureToCatchUpLeavesUnlockAndLeavingTheScopeOnlyReleases) {
  TCanvas canvas(4, 4);
  int wakes = 0;
  bool fail = true;
  TCanvasChanges taken;
  canvas.SetOnChanged([&] {
    ++wakes;
    if (fail) throw PlatformError("lost the window's surface");
    canvas.TakeChanges(taken);
  });
  {
    TCanvasLock frame(canvas);
    canvas.SetPixel(1, 1, clWhite);
    EXPECT_THROW(frame.Unlock(), PlatformError);
  }
  EXPECT_EQ(wakes, 1);
  EXPECT_THROW(
      {
        const TCanvasLock frame(canvas);
        canvas.SetPixel(2, 2, clWhite);
        throw std::length_error("more than 256 colours on the canvas");
      },
      std::length_error);
  EXPECT_EQ(wakes, 1) << "caught up on the way out of a failed frame";
  {
    const TCanvasLock frame(canvas);
    canvas.SetPixel(3, 3, clGray);
  }
  EXPECT_EQ(wakes, 1) << "caught up on leaving the scope";

  fail = false;
  TCanvasLock frame(canvas);
  frame.Unlock();
  EXPECT_EQ(wakes, 2);
  ASSERT_EQ(taken.Pixels.size(), 3u) << "every change since the last look";
  EXPECT_EQ(taken.Pixels[2].Color, clGray);
}

TEST(Canvas, LockKeepsTwoThreadsFromDrawingAtOnce) {
  TCanvas canvas(64, 1);
  std::atomic<bool> go = false;
  auto paint = [&](TColor color) {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
      const TCanvasLock lock(canvas);
      for (int x = 0; x < 64; ++x) canvas.SetPixel(x, 0, color);
      // Within one locked stretch nobody else may have painted over this thread's pixels.
      for (int x = 0; x < 64; ++x) ASSERT_EQ(canvas.GetPixel(x, 0), color);
    }
  };
  std::thread other(paint, clWhite);
  go = true;
  paint(clGray);
  other.join();
}
}  // namespace
