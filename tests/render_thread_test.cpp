#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "StarfieldTestSupport.h"
#include "platform/Canvas.h"
#include "platform/Threads.h"
#include "starfield/RenderThread.h"
#include "starfield/Starfield.h"

using Write = TCanvasChanges::Pixel;

// Found by argument lookup, so they live beside the canvas types.
static bool operator==(const Write& a, const Write& b) {
  return std::tie(a.X, a.Y, a.Color) == std::tie(b.X, b.Y, b.Color);
}
[[maybe_unused]] static void PrintTo(const Write& w, std::ostream* os) {
  *os << "(" << w.X << "," << w.Y << " #" << std::hex << w.Color << std::dec << ")";
}

namespace {

// Neither black nor white nor gray, so that every erase, draw and box write shows as a change.
constexpr TColor kFill = 0x123456;

// The gray outline through (25,10) (25,30) (75,30) (75,10), in polyline order, each corner
// drawn once by the side that starts there.
std::vector<Write> BoxOutline() {
  std::vector<Write> box;
  for (int y = 10; y < 30; ++y) box.push_back({25, y, clGray});
  for (int x = 25; x < 75; ++x) box.push_back({x, 30, clGray});
  for (int y = 30; y > 10; --y) box.push_back({75, y, clGray});
  for (int x = 75; x > 25; --x) box.push_back({x, 10, clGray});
  return box;
}

std::vector<Write> GrayWrites(const std::vector<Write>& frame) {
  std::vector<Write> gray;
  for (const Write& w : frame)
    if (w.Color == clGray) gray.push_back(w);
  return gray;
}

// Runs the render loop on the test's own thread over a canvas the size of the outer window,
// with the vanishing point at (50, 20). Every frame's writes are collected when the frame
// unlocks, and the canvas is then filled again so the next frame's writes all show.
class RenderLoop : public StarfieldGlobals {
 protected:
  static constexpr int kWidth = 100;
  static constexpr int kHeight = 40;

  void SetUp() override {
    StarfieldGlobals::SetUp();
    CenterX = 50.0;
    CenterY = 20.0;
    Refill();
    canvas.SetOnChanged([this] {  // under the frame's lock, as the window catches up
      events.push_back("changed");
      TCanvasChanges changes;
      canvas.TakeChanges(changes);
      frames.push_back(changes.Pixels);
    });
    SetSleepFunction([this](std::uint32_t ms) {
      events.push_back("sleep " + std::to_string(ms));
      EXPECT_TRUE(ThreadRunning);
      ++pauses;
      if (betweenFrames) betweenFrames(pauses);
      if (pauses == stopAfter) StopRequested = true;
      Refill();
    });
  }

  RenderLoop() : canvas(kWidth, kHeight) {}

  void Refill() {
    const TCanvasLock lock(canvas);
    canvas.Clear(kFill);
    TCanvasChanges discarded;
    canvas.TakeChanges(discarded);
  }

  // Queues the placement of star i as (x draw, y draw, depth draw) from `place(i)`.
  template <typename Place>
  void ScriptField(Place place) {
    for (int i = 0; i < DotCount; ++i) {
      const auto [rx, ry, rz] = place(i);
      random.Push({rx, ry, rz});
    }
  }

  std::uint32_t Run() { return RenderStarfield(canvas, kWidth, kHeight); }

  TCanvas canvas;
  ScriptedRandom random;
  std::vector<std::vector<Write>> frames;
  std::vector<std::string> events;
  int pauses = 0;
  int stopAfter = 1;
  std::function<void(int pause)> betweenFrames;
};

TEST_F(RenderLoop, FirstFrameErasesAndDrawsEachStarInTableOrderThenTheBoxOnTop) {
  // Rows 5 to 14, columns 1 to 50: at depth 800 each star sits on its own pixel, and at 790 the
  // stars with an x offset of -40 or less move one pixel outward.
  ScriptField([](int i) { return std::array{1 + i % 50, 5 + i / 50, 0}; });

  EXPECT_EQ(Run(), 0u);

  std::vector<int> placementBounds;
  for (int i = 0; i < DotCount; ++i) placementBounds.insert(placementBounds.end(), {100, 40, 2000});
  EXPECT_EQ(random.bounds, placementBounds);
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "sleep 10"}));
  ASSERT_EQ(frames.size(), 1u);

  std::vector<Write> expected;
  for (int i = 0; i < DotCount; ++i) {
    const int x = 1 + i % 50, y = 5 + i / 50;
    const TPoint drawn = Project(x - 50, y - 20, 790);
    expected.push_back({x, y, clBlack});
    expected.push_back({drawn.X, drawn.Y, clWhite});
  }
  // Offsets (-49, -15) scale to (-49.62, -15.19); offset 0 stays on the vanishing point.
  EXPECT_EQ(expected[1], (Write{0, 5, clWhite}));
  EXPECT_EQ(expected[99], (Write{50, 5, clWhite}));
  const std::vector<Write> box = BoxOutline();
  expected.insert(expected.end(), box.begin(), box.end());
  EXPECT_EQ(frames[0], expected);
  EXPECT_FALSE(ThreadRunning);
}

TEST_F(RenderLoop, StopRequestedBeforeTheStartBuildsTheStarsButDrawsNothing) {
  StopRequested = true;
  ScriptField([](int i) { return std::array{i % 100, i % 40, i}; });
  random.onDraw = [](int) { EXPECT_TRUE(ThreadRunning) << "raised before the stars are built"; };

  EXPECT_EQ(Run(), 0u);

  EXPECT_EQ(random.bounds.size(), 3u * DotCount);
  EXPECT_EQ(random.Pending(), 0u);
  EXPECT_TRUE(events.empty());
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  EXPECT_TRUE(changes.Empty());
  EXPECT_FALSE(ThreadRunning);
}

// Stars 250 and 499 start at depth 800 and are reborn in frame 80, the others start at 2799,
// all in a small cluster round the vanishing point. The stop comes from inside star 250's
// rebirth: the frame still moves star 499 and draws the box, pauses, and only then is the loop
// left.
TEST_F(RenderLoop, StopRequestedInTheMiddleOfAFrameFinishesThatFrameAndItsPause) {
  ScriptField([](int i) {
    return std::array{50 + i % 10, 20 + i % 5, i == 250 || i == 499 ? 0 : 1999};
  });
  random.Push({0, 50, 20});  // star 250: depth 2000 on the line of sight
  random.Push({0, 99, 39});  // star 499: offsets (49, 19) at 0.4 are (19.6, 7.6), clear of all
  int rebirths = 0;
  random.onDraw = [&](int n) {
    if (n == ViewDistance && ++rebirths == 1) {
      EXPECT_EQ(pauses, 79);
      StopRequested = true;
    }
  };
  stopAfter = 0;

  EXPECT_EQ(Run(), 0u);

  EXPECT_EQ(rebirths, 2);
  EXPECT_EQ(random.Pending(), 0u);
  EXPECT_EQ(pauses, 80);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "changed");
  EXPECT_EQ(events.back(), "sleep 10");
  ASSERT_EQ(frames.size(), 80u);
  const std::vector<Write>& last = frames.back();
  EXPECT_NE(std::find(last.begin(), last.end(), Write{70, 28, clWhite}), last.end());
  EXPECT_EQ(GrayWrites(last), BoxOutline());
  EXPECT_FALSE(ThreadRunning);
}

TEST_F(RenderLoop, BoxStaysWhereItWasComputedWhenTheVanishingPointMoves) {
  // Star 0 on the line of sight follows the vanishing point; the others keep clear of the box.
  ScriptField([](int i) { return i == 0 ? std::array{50, 20, 1999} : std::array{99, 39, 1999}; });
  betweenFrames = [](int) {
    CenterX = 90.0;
    CenterY = 35.0;
  };
  stopAfter = 2;

  Run();

  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) EXPECT_EQ(GrayWrites(frame), BoxOutline());
  EXPECT_EQ(frames[0][1], (Write{50, 20, clWhite}));
  EXPECT_EQ(frames[1][1], (Write{90, 35, clWhite}));
}

TEST_F(RenderLoop, StarsOutsideTheClientAreaAreDroppedAndKeepMoving) {
  // The outer window is far larger than the client area here, and every star, the box too,
  // falls outside it; star 0 starts at depth 800 and must still come round for its rebirth.
  constexpr int kOuterWidth = 586, kOuterHeight = 376;
  CenterX = 293.0;
  CenterY = 188.0;
  for (int i = 0; i < DotCount; ++i) random.Push({585, 375, i == 0 ? 0 : 1999});
  random.Push({0, 0, 0});
  random.onDraw = [](int n) {
    if (n == ViewDistance) StopRequested = true;
  };
  stopAfter = 0;

  EXPECT_EQ(RenderStarfield(canvas, kOuterWidth, kOuterHeight), 0u);

  EXPECT_EQ(pauses, 80);
  EXPECT_EQ(random.Pending(), 0u);
  EXPECT_TRUE(frames.empty()) << "nothing may land on the canvas";
  for (const std::uint32_t pixel : canvas.Pixels()) ASSERT_EQ(pixel, kFill);
}

// The render routine on its own thread while the test plays the window: it moves the vanishing
// point and repaints (clears under the lock) concurrently with the frames.
std::uint32_t RenderOnCanvas(void* canvas) {
  return RenderStarfield(*static_cast<TCanvas*>(canvas), 100, 40);
}

TEST_F(StarfieldGlobals, RenderThreadRunsBesideTheWindowAndStopsOnRequest) {
  TCanvas canvas(100, 40);
  std::atomic<int> frames = 0;
  std::atomic<int> wakes = 0;
  canvas.SetOnChanged([&] { ++wakes; });
  SetSleepFunction([&](std::uint32_t) {
    ++frames;
    std::this_thread::yield();
  });
  CenterX = 50.0;
  CenterY = 20.0;

  ASSERT_TRUE(CreateThread(RenderOnCanvas, &canvas));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int tick = 0; frames < 50 && std::chrono::steady_clock::now() < deadline; ++tick) {
    CenterX = 50.0 + tick % 20;
    CenterY = 20.0 - tick % 10;
    const TCanvasLock lock(canvas);
    canvas.Clear(clBlack);
    TCanvasChanges changes;
    canvas.TakeChanges(changes);
  }
  const bool runningWhileDrawing = ThreadRunning;
  StopRequested = true;
  while (ThreadRunning && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool fell = !ThreadRunning;
  WaitForThreads();

  EXPECT_GE(frames, 50);
  EXPECT_TRUE(runningWhileDrawing);
  EXPECT_TRUE(fell);
  EXPECT_GT(wakes, 0);
}
}  // namespace
