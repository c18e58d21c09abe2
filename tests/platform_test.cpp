/*
 * Checks the platform layer piece by piece: rounding, font height, the canvas, random numbers,
 * threads and form timers. The canvas tests draw under a lock, then compare the picture with rows
 * of characters or take the list of changes, which also empties it for the next step. Random
 * numbers, thread start and sleep go through replaceable functions that would outlast a single
 * test, so the fixtures put them back afterwards. The timer tests advance the clock of a headless
 * window system themselves, so firing times can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Canvas.h"
#include "platform/Form.h"
#include "platform/Random.h"
#include "platform/Rounding.h"
#include "platform/ScreenScale.h"
#include "platform/Threads.h"
#include "platform/Timer.h"
#include "platform/headless/HeadlessWindowSystem.h"

namespace {
TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int expected;
  };
  // The pairs around one even number show the rule: 1.5 and 2.5 both give 2, and -1.5 and -2.5
  // both give -2. Rounding halves away from zero would turn 2.5 into 3.
  for (const Case c : std::array<Case, 10>{{{0.5, 0},
                                            {1.5, 2},
                                            {2.5, 2},
                                            {-0.5, 0},
                                            {-1.5, -2},
                                            {-2.5, -2},
                                            {293.5, 294},
                                            {294.5, 294},
                                            {2.4999999, 2},
                                            {-1466.5, -1466}}})
    EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

// A broken or hostile setting must not size the window absurdly (or divide by zero).
TEST(FontTextHeight, GrowsWithTheScreenAndIgnoresSettingsOutsideTheHonouredRange) {
  struct Case {
    double pixelsPerInch;
    int expected;
  };
  // Accepted settings give 13/96 of their value, rounded with halves upward: 144 gives 19.5 and so
  // 20, 48 gives 6.5 and so 7. Half to even would make the latter 6. Both ends of the range, 48
  // and 480, are still honoured; just beyond them the height falls back to the 13 of 96. NaN
  // compares false with everything, so a range check has to be written to reject it too.
  for (const Case c : std::array<Case, 14>{{{96, 13},
                                            {120, 16},
                                            {144, 20},
                                            {192, 26},
                                            {48, 7},
                                            {480, 65},
                                            {47.9, 13},
                                            {480.1, 13},
                                            {1, 13},
                                            {0, 13},
                                            {-96, 13},
                                            {1e300, 13},
                                            {std::numeric_limits<double>::infinity(), 13},
                                            {std::numeric_limits<double>::quiet_NaN(), 13}}})
    EXPECT_EQ(FontTextHeight(c.pixelsPerInch), c.expected) << c.pixelsPerInch;
}

// The canvas as rows of characters: '.' black, '#' white, '+' gray, '?' anything else.
std::vector<std::string> Picture(const TCanvas& canvas) {
  std::vector<std::string> rows;
  for (int y = 0; y < canvas.Height(); ++y) {
    std::string row;
    for (int x = 0; x < canvas.Width(); ++x) {
      // An unexpected colour becomes '?', which no expected picture contains, so a stray colour
      // fails the comparison instead of passing for a known one.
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
  // The bounds have to be checked per axis: on a canvas 4 wide, (4, 0) turned straight into an
  // offset would be pixel (0, 1).
  for (const auto [x, y] : std::array<std::array<int, 2>, 8>{
           {{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {-1, -1}, {4, 3}, {-100000, 5}, {5, 100000}}})
    canvas.SetPixel(x, y, clWhite);
  canvas.SetPixel(3, 2, clWhite);
  canvas.SetPixel(0, 0, clGray);
  EXPECT_EQ(Picture(canvas), (std::vector<std::string>{"+...", "....", "...#"}));
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  // Two entries for ten writes: the eight outside leave no trace in the change list either.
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
  // Each of the four lines leaves out its end point, so they draw 3 + 5 + 3 + 5 = 16 pixels, and
  // the closing point (1, 1) is not drawn a second time.
  EXPECT_EQ(changes.Pixels.size(), 16u) << "each corner drawn once";
}

TEST(Canvas, PolylineLeavesEachEndPointToTheNextLine) {
  struct Case {
    std::vector<TPoint> points;
    std::vector<std::string> picture;
  };
  // A line covers its start but not its end. From (3, 1) to (7, 1) that is x = 3 to 6, of which 5
  // and 6 fall outside the canvas 5 wide.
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
  // Taking also empties the list, so a call whose result is ignored serves to forget the changes
  // made so far.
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
  // The box is walked down the left, along the bottom, up the right and back along the top. So (1,
  // 2) comes first and (4, 1) before (3, 1), whatever the order in which they were written over.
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
  // The same points and pen as before, but the clear wiped the outline, so putting back just the
  // pixels noted earlier would leave gaps.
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
  // The end point is left out, so the line has to run to y = 600, one past the canvas, to cover
  // rows 0 to 599.
  const std::array<TPoint, 2> side{{{0, 0}, {0, 600}}};
  const TCanvasLock lock(canvas);
  canvas.Polyline(side);
  // Written from the bottom up, against the direction of the line, so the front and back checks
  // below can tell the order of the walk from the order of the writes.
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
  // These are 254 writes. With the upright line's and the black one at (3, 3), the white line has
  // now been written over 256 times, and the next write over it is the 257th.
  for (int x = 10; x < 264; ++x) canvas.SetPixel(x, 3, clBlack);  // the white line, at length
  // Putting (3, 3) back in gray is one write too many over the white line, which is dropped
  // from the lines kept whole while the upright one is being put back.
  canvas.Polyline(upright);
  EXPECT_EQ(canvas.GetPixel(3, 3), clGray);
  canvas.Pen.Color = clWhite;
  canvas.Polyline(across);  // walked again
  // Checks the whole length, since a white line treated as still intact would leave black pixels
  // between 10 and 263.
  for (int x = 0; x < 600; ++x) ASSERT_EQ(canvas.GetPixel(x, 3), clWhite) << x;
  canvas.Pen.Color = clGray;
  // The white walk has just covered (3, 3), so the upright line must notice that this pixel is no
  // longer its own and draw it again.
  canvas.Polyline(upright);
  for (int y = 0; y < 10; ++y) ASSERT_EQ(canvas.GetPixel(3, y), clGray) << y;
}

TEST(Canvas, HoldsUpTo256ColoursAtOnce) {
  TCanvas canvas(300, 1);
  const TCanvasLock lock(canvas);
  // 255 colours beside black fill the palette.
  for (int x = 0; x < 255; ++x) canvas.SetPixel(x, 0, 0x010000 + x);
  // Pixels 255 to 299 are still black, so all 256 places are in use and a further colour has to be
  // refused.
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
  // Gray takes one place and these 255 the rest. If the clear had kept the earlier colours, this
  // loop would throw.
  for (int x = 0; x < 255; ++x) canvas.SetPixel(x, 0, 0x020000 + x);
  EXPECT_EQ(canvas.GetPixel(254, 0), 0x0200FEu);
  EXPECT_EQ(canvas.GetPixel(255, 0), clGray);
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
  // The white pixel at (1, 1) was written before the clear and is gone from the list; showing it
  // after the clear would bring back a wiped pixel.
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
  // The list holds writes, not places: (5, 6) appears twice, first white and last black, and
  // replaying the list in order ends with the right colour.
  ASSERT_EQ(changes.Pixels.size(), 3u);
  EXPECT_EQ((std::array{changes.Pixels[0].X, changes.Pixels[0].Y}), (std::array{5, 6}));
  EXPECT_EQ(changes.Pixels[1].Color, clGray);
  EXPECT_EQ(changes.Pixels[2].Color, clBlack);

  // A frame that changes every pixel of a large area is presented whole instead.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) canvas.SetPixel(x, y, clWhite);
  canvas.TakeChanges(changes);
  EXPECT_TRUE(changes.Full);
  // The full flag replaces the list, so whoever takes the changes must look at it first; an empty
  // list alone does not mean that nothing changed.
  EXPECT_TRUE(changes.Pixels.empty());
  // One small write after the overflow shows that taking the changes also resets the full flag.
  canvas.SetPixel(0, 0, clGray);
  canvas.TakeChanges(changes);
  EXPECT_FALSE(changes.Full);
  EXPECT_EQ(changes.Pixels.size(), 1u);
}

TEST(Canvas, UnlockLetsTheWindowCatchUpOnlyAfterAChange) {
  TCanvas canvas(4, 4);
  int wakes = 0;
  TCanvasChanges taken;
  // The callback runs inside Unlock while the lock is held, so it can take the changes before
  // another thread draws.
  canvas.SetOnChanged([&] {
    ++wakes;
    canvas.TakeChanges(taken);  // still under the lock of the Unlock that called it
  });
  { const TCanvasLock frame(canvas); }
  EXPECT_EQ(wakes, 0);
  {
    const TCanvasLock frame(canvas);
    canvas.SetPixel(1, 1, clWhite);
  }
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(taken.Pixels.size(), 1u);
  {
    const TCanvasLock frame(canvas);
    canvas.SetPixel(1, 1, clWhite);  // same colour again
    canvas.SetPixel(9, 9, clWhite);  // outside
  }
  // Neither a write of the same colour nor one outside the canvas counts as a change, so this
  // unlock stays silent.
  EXPECT_EQ(wakes, 1);
  {
    const TCanvasLock frame(canvas);
    canvas.Clear(clBlack);
  }
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(taken.Cleared, clBlack);
}

TEST(Canvas, LockKeepsTwoThreadsFromDrawingAtOnce) {
  TCanvas canvas(64, 1);
  // Holds the second thread back until both can start together; otherwise it might finish its
  // rounds before the other begins.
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
  // Must come before the call below, which waits for the same flag on this thread and would never
  // return.
  go = true;
  paint(clGray);
  other.join();
}

class RandomSource : public ::testing::Test {
 protected:
  // A scripted source captures its test's locals by reference, so it must be gone before the next
  // test draws a number.
  void TearDown() override { SetRandomSource({}); }
};

TEST_F(RandomSource, StaysBelowTheBoundAndCoversIt) {
  Randomize();
  struct Case {
    int n, draws;
  };
  for (const Case c : std::array<Case, 3>{{{1, 100}, {4, 4000}, {586, 100000}}}) {
    std::vector<int> seen(c.n);
    for (int i = 0; i < c.draws; ++i) {
      const int r = RandomBelow(c.n);
      // Fatal checks, because r is used as an index into seen right after them.
      ASSERT_GE(r, 0);
      ASSERT_LT(r, c.n);
      ++seen[r];
    }
    // Every value turns up; for 586 values and 100000 draws missing one has odds of 1e-74.
    for (int r = 0; r < c.n; ++r) EXPECT_GT(seen[r], 0) << r << " below " << c.n;
  }
}

TEST_F(RandomSource, ScriptedSourceReplacesTheGeneratorUntilCleared) {
  std::vector<int> bounds;
  SetRandomSource([&](int n) {
    bounds.push_back(n);
    return n - 1;
  });
  EXPECT_EQ(RandomBelow(586), 585);
  EXPECT_EQ(RandomBelow(2000), 1999);
  EXPECT_EQ(bounds, (std::vector<int>{586, 2000}));
  SetRandomSource({});
  // A bound of 1 leaves 0 as the only result, so this holds for the real generator too. The
  // unchanged size of bounds is what shows that the script is no longer called.
  EXPECT_EQ(RandomBelow(1), 0);
  EXPECT_EQ(bounds.size(), 2u);
}

class ThreadServices : public ::testing::Test {
 protected:
  void TearDown() override {
    // Routines still running could use the replaced functions, so they have to finish before those
    // are cleared.
    WaitForThreads();
    SetThreadStarter({});
    SetSleepFunction({});
  }
};

std::atomic<int> ranWith = 0;

std::uint32_t RecordParameter(void* parameter) {
  ranWith = *static_cast<int*>(parameter);
  return 0;
}

std::uint32_t Throw(void* parameter) {
  static_cast<std::atomic<bool>*>(parameter)->store(true);
  // An exception that leaves the function of a std::thread ends the whole process, so this has to
  // be caught between the routine and the thread's outermost function.
  throw std::runtime_error("failure inside the routine");
}

TEST_F(ThreadServices, CreateThreadRunsTheRoutineWithItsParameter) {
  int parameter = 42;
  // The variable is shared by several tests, so it is reset first; a value left by an earlier one
  // could pass for this result.
  ranWith = 0;
  ASSERT_TRUE(CreateThread(RecordParameter, &parameter));
  WaitForThreads();
  EXPECT_EQ(ranWith, 42);
}

TEST_F(ThreadServices, AFailureLeavingTheRoutineEndsOnlyItsThread) {
  std::atomic<bool> reached = false;
  ASSERT_TRUE(CreateThread(Throw, &reached));
  WaitForThreads();
  EXPECT_TRUE(reached);
}

TEST_F(ThreadServices, TestsCanTakeOverThreadStartAndSleep) {
  std::vector<std::function<void()>> started;
  SetThreadStarter([&](std::function<void()> body) {
    // Keeps the body instead of running it, yet reports success, so CreateThread returns true with
    // nothing run so far.
    started.push_back(std::move(body));
    return true;
  });
  int parameter = 7;
  ranWith = 0;
  EXPECT_TRUE(CreateThread(RecordParameter, &parameter));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ranWith, 0) << "held until the test runs it";
  started[0]();
  EXPECT_EQ(ranWith, 7);

  SetThreadStarter([](std::function<void()>) { return false; });
  EXPECT_FALSE(CreateThread(RecordParameter, &parameter)) << "a refused start is reported";

  std::vector<std::uint32_t> pauses;
  SetSleepFunction([&](std::uint32_t ms) { pauses.push_back(ms); });
  Sleep(10);
  Sleep(200);
  EXPECT_EQ(pauses, (std::vector<std::uint32_t>{10, 200}));
}
}  // namespace

// A form with one 100 ms timer on the in-memory window, the clock driven by the test.
class TimerOnForm : public testing::Test {
 protected:
  static TFormDefinition Small() {
    TFormDefinition definition;
    definition.ClientWidth = 8;
    definition.ClientHeight = 8;
    return definition;
  }

  TimerOnForm() : app_(ws_), form_(app_, Small()) {
    // Set in the constructor's body, when timer_ has already been built from its member
    // initializer.
    timer_.OnTimer = [this](TObject*) { ++ticks_; };
  }

  // Moves the clock on and dispatches what is due; returns the ticks that fired.
  int After(int milliseconds) {
    ws_.Advance(std::chrono::milliseconds(milliseconds));
    const int before = ticks_;
    form_.FireDueTimers(ws_.Now());
    return ticks_ - before;
  }

  // Declaration order matters: the application is built on the window system, the form on the
  // application and the timer on the form, and they are destroyed in reverse.
  HeadlessWindowSystem ws_;
  TApplication app_;
  TForm form_;
  TTimer timer_{form_, 100, true};
  int ticks_ = 0;
};

TEST_F(TimerOnForm, ALateTimerFiresOnceAndCountsItsNextIntervalFromThen) {
  EXPECT_EQ(After(350), 1) << "three intervals missed: one tick, no burst";
  // The next tick is due 100 ms after the late one, at 450, so 449 is still silent. A timer
  // keeping to its original grid would have fired at 400.
  EXPECT_EQ(After(99), 0);
  EXPECT_EQ(After(1), 1);
}

TEST_F(TimerOnForm, ANewIntervalRestartsTheCountdownAndTheSameOneDoesNot) {
  EXPECT_EQ(After(60), 0);
  timer_.SetInterval(100);  // unchanged: the countdown runs on
  EXPECT_EQ(After(40), 1);
  EXPECT_EQ(After(60), 0);
  // At 160 ms the old countdown had 40 ms left and would end at 200. The new one ends at 210, so
  // the check at 200 tells them apart.
  timer_.SetInterval(50);  // new: 50 ms from now
  EXPECT_EQ(After(40), 0);
  EXPECT_EQ(After(10), 1);
}

TEST_F(TimerOnForm, ADisabledTimerNeverFiresAndRestartsWhenEnabled) {
  timer_.SetEnabled(false);
  EXPECT_EQ(After(1000), 0);
  // Enabled at 1000 ms, the timer is next due at 1100. Had the old countdown been kept, it would
  // be long overdue and fire at the next check.
  timer_.SetEnabled(true);
  EXPECT_EQ(After(99), 0);
  EXPECT_EQ(After(1), 1);
}
