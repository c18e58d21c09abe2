/*
 * Checks the window's startup, its steering and the start and stop of the render thread, in
 * simulated time. The tests move the headless clock, let the application dispatch what is due,
 * then compare thread starts, sleeps, pauses and pixels. All but the first test share a fixture
 * that owns the run and the application. A render thread that draws is held in its pause or inside
 * a frame while the UI thread acts, so that counts and pixels stand still.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

#include "ProgramHarness.h"
#include "StarfieldTestSupport.h"
#include "platform/Application.h"
#include "platform/Random.h"
#include "platform/Threads.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "starfield/RenderThread.h"
#include "starfield/Starfield.h"
#include "uMain.h"

namespace {
using namespace std::chrono_literals;
using Clock = WindowSystem::Clock;

const Clock::time_point kStart{};

int CountOf(const std::vector<std::uint32_t>& pixels, TColor color) {
  return static_cast<int>(std::count(pixels.begin(), pixels.end(), color));
}

// The whole program on the headless backend, driven from the UI thread a step at a time, with the
// thread start and both threads' sleeps in a ProgramRun's hands (see there). The render thread's
// pause holds from frame `holdAfterFrame_` on until the stop is requested.
class Program : public testing::Test {
 protected:
  void SetUp() override {
    run_.onBodyStart = [this] { bodyEntered_ = true; };
    // Pauses are numbered from 1, so a limit of 1 holds the first and INT_MAX holds none. The
    // limit is read again at each poll, which lets a test release a held pause by raising it.
    run_.onPause = [this](int pause) {
      WaitUntil([&] { return StopRequested || pause < holdAfterFrame_; });
    };
  }

  void TearDown() override {
    // Destroying the form requests the stop, which also frees a held pause; waiting for threads
    // comes after that.
    app_.reset();
    WaitForThreads();
    SetRandomSource({});
  }

  // As the program entry does.
  void StartProgram() {
    app_.emplace(ws_);
    app_->Initialize();
    app_->MainFormOnTaskBar = true;
    app_->CreateForm(frmMain);
  }

  void Press(TVirtualKey key) { ::Press(ws_, *app_, key); }
  void Tick() { ::Tick(ws_, *app_); }

  std::vector<std::uint32_t> CanvasPixels() {
    // The lock keeps the copy from catching a half-drawn frame.
    TCanvasLock lock(frmMain->Canvas);
    return frmMain->Canvas.Pixels();
  }

  ProgramRun run_;  // outer size 588 x 397
  HeadlessWindowSystem& ws_ = run_.ws;
  std::optional<TApplication> app_;
  std::atomic<bool> bodyEntered_{false};
  std::atomic<int> holdAfterFrame_{INT_MAX};
};

TEST(ProgramStartup, CentreAndTargetStartAtHalfTheOuterSize) {
  struct Case {
    FrameExtents frame;
    int width, height;
    double centerX, centerY;
  };
  // The first two extents widen the client area and the last two heighten it: 586 + 3 + 4 = 593
  // and 376 + 25 + 4 = 405. Their halves, 296.5 and 202.5, must stay unrounded.
  for (const Case& c :
       {Case{{1, 1, 20, 1}, 588, 397, 294, 198.5}, Case{{0, 0, 0, 0}, 586, 376, 293, 188},
        Case{{3, 4, 25, 4}, 593, 405, 296.5, 202.5}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // The form of the previous round left the stop requested, and no fixture resets the globals
    // here.
    StopRequested = false;
    ThreadRunning = false;
    HeadlessWindowSystem ws(c.frame);
    TApplication app(ws);
    app.CreateForm(frmMain);
    EXPECT_EQ(ws.Title(), "Velmora");
    EXPECT_EQ(ws.Client(), (TSize{586, 376}));
    EXPECT_TRUE(ws.Visible());
    EXPECT_EQ(frmMain->Width(), c.width);
    EXPECT_EQ(frmMain->Height(), c.height);
    EXPECT_EQ(CenterX, c.centerX);
    EXPECT_EQ(CenterY, c.centerY);
    EXPECT_EQ(TargetX, c.centerX);
    EXPECT_EQ(TargetY, c.centerY);
    EXPECT_EQ(frmMain->tmrCtrl.Interval(), 100u);
  }
}

TEST_F(Program, StartsOneRenderThread50msAfterTheWindowComesUp) {
  run_.starts = ProgramRun::Starts::Defer;
  StartProgram();
  // Two seconds hold forty periods of 50 ms, so a start timer that stayed enabled would show up as
  // further starts.
  ws_.Schedule(kStart + 2s, {WindowEvent::Kind::Close});
  app_->Run();
  EXPECT_EQ(ws_.Now() - kStart, 2s);
  ASSERT_EQ(run_.threadStarts, 1);
  EXPECT_EQ(*run_.firstThreadStart - kStart, 50ms);
  EXPECT_FALSE(frmMain->tmrMain.Enabled());
}

TEST_F(Program, ALateFirstTickStillStartsOneThread) {
  run_.starts = ProgramRun::Starts::Defer;
  StartProgram();
  ws_.Advance(5s);
  app_->ProcessMessages();
  ASSERT_EQ(run_.threadStarts, 1);
  EXPECT_EQ(*run_.firstThreadStart - kStart, 5s);
  // Missed ticks are not caught up: the steering timer fired once as well.
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 101u);
  ws_.Advance(5s);
  app_->ProcessMessages();
  // A second pass at the same time would dispatch any tick still owed; the interval must stay at
  // 102.
  app_->ProcessMessages();
  EXPECT_EQ(run_.threadStarts, 1);
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 102u);
}

TEST_F(Program, CloseBeforeTheStartNeitherWaitsNorStartsAThread) {
  run_.starts = ProgramRun::Starts::Defer;
  StartProgram();
  // Begins as true so that the check below also fails if the handler never runs.
  bool visibleInFormDestroy = true;
  frmMain->OnDestroy = [&, formDestroy = frmMain->OnDestroy](TObject* sender) {
    visibleInFormDestroy = ws_.Visible();
    formDestroy(sender);
  };
  ws_.PressKey(vkEscape);
  ws_.Schedule(kStart + 20ms, {WindowEvent::Kind::Close});
  app_->Run();
  EXPECT_EQ(ws_.Now() - kStart, 20ms) << "Escape ended the message loop";
  EXPECT_TRUE(ws_.Visible());

  app_.reset();  // the program's shutdown destroys the window
  EXPECT_FALSE(visibleInFormDestroy);
  EXPECT_EQ(run_.uiSleeps, 0);
  EXPECT_EQ(run_.threadStarts, 0);
  EXPECT_EQ(frmMain, nullptr);
}

TEST_F(Program, FirstTickPendingAtCloseStartsNoThread) {
  run_.starts = ProgramRun::Starts::Defer;
  StartProgram();
  bool tickDispatchedInFormDestroy = false;
  frmMain->OnDestroy = [&, formDestroy = frmMain->OnDestroy](TObject* sender) {
    formDestroy(sender);
    // The tick disables its timer before it looks at the stop request, so a disabled timer proves
    // that it ran inside FormDestroy.
    tickDispatchedInFormDestroy = !frmMain->tmrMain.Enabled();
  };
  // Passes the 50 ms deadline without dispatching, which leaves the tick due when the close
  // arrives.
  ws_.Advance(60ms);
  ws_.Close();
  app_->Run();
  ASSERT_TRUE(frmMain->tmrMain.Enabled()) << "the close should come before the due tick";
  ASSERT_EQ(run_.threadStarts, 0);

  app_->DestroyForms();
  EXPECT_TRUE(tickDispatchedInFormDestroy);
  EXPECT_EQ(run_.threadStarts, 0);
  EXPECT_FALSE(ThreadRunning);
  EXPECT_EQ(run_.uiSleeps, 0);
}

TEST_F(Program, CloseBeforeTheStartedThreadRunsWaitsForIt) {
  run_.starts = ProgramRun::Starts::Defer;  // the thread body runs only once FormDestroy waits
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_EQ(run_.threadStarts, 1);
  ws_.Close();
  app_->Run();
  ASSERT_FALSE(bodyEntered_);

  app_->DestroyForms();
  EXPECT_TRUE(bodyEntered_) << "the window went away before its started thread ran";
  // The first sleep launches the deferred body, which finds the stop requested before its first
  // frame and lowers ThreadRunning, so no second sleep follows.
  EXPECT_EQ(run_.uiSleeps, 1);
  EXPECT_FALSE(ThreadRunning);
  EXPECT_EQ(run_.renderPauses, 0) << "a thread that starts after the stop draws no frame";
}

TEST_F(Program, CloseMidFrameFinishesTheFrameBeforeTheWindowGoes) {
  // Every star starts at depth 800, so frame 80 reborns all of them; the first rebirth holds
  // the render thread inside that frame, canvas locked, until the stop is requested.
  std::atomic<int> draws{0};
  std::atomic<int> rebirths{0};
  std::atomic<bool> insideFrame{false};
  // The bound tells the draws apart: 2000 is a first depth, 800 a rebirth depth, and 588 or 397 an
  // offset. This works only while the window's sides differ from both depth bounds.
  SetRandomSource([&](int n) {
    if (n == DepthRange) return 0;
    if (n == ViewDistance && ++rebirths == 1) {
      insideFrame = true;
      WaitUntil([] { return StopRequested.load(); });
    }
    // Spreads the stars without randomness. Placement makes 1000 of these draws and the rebirths
    // 1500, so the product stays below 20 million and fits an int.
    return ++draws * 7919 % n;
  });
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_TRUE(WaitUntil([&] { return run_.renderPauses == 1; }));
  app_->ProcessMessages();  // nothing of the first frame is left queued ahead of the close
  ws_.Close();
  // Released only after the close is queued, so that the notices of later frames line up behind
  // it.
  holdAfterFrame_ = INT_MAX;
  ASSERT_TRUE(WaitUntil([&] { return insideFrame.load(); }));
  app_->Run();
  // Frame 79 drew at depth 800 - 790 = 10 and paused; frame 80 is the one now held, so its pause
  // has not begun.
  ASSERT_EQ(run_.renderPauses, 79);
  ASSERT_TRUE(ThreadRunning);

  app_->DestroyForms();
  EXPECT_EQ(rebirths, DotCount) << "the frame in progress was not finished";
  EXPECT_EQ(run_.renderPauses, 80) << "the pause after the last frame was skipped";
  EXPECT_FALSE(ThreadRunning);
}

TEST_F(Program, FramesArePresentedAndARepaintClearsThem) {
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  // The pause begins after the canvas is unlocked, so the first frame is complete, and the hold
  // keeps a second from starting.
  ASSERT_TRUE(WaitUntil([&] { return run_.renderPauses == 1; }));
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376) << "shown before the UI thread presented";

  app_->ProcessMessages();
  const auto shown = ws_.Shown();
  EXPECT_EQ(shown, CanvasPixels());
  EXPECT_GT(CountOf(shown, clWhite), 0);
  EXPECT_GT(CountOf(shown, clGray), 0);

  Press(vkLeft);
  // The tick moves the centre from 294 to 323.4, and that move triggers the repaint. The held
  // render thread cannot draw over the cleared canvas.
  Tick();
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);
  EXPECT_EQ(CountOf(CanvasPixels(), clBlack), 586 * 376);
}

// A repaint in the middle of a running field wipes every star; the next frame draws all of them
// around the new vanishing point, and the whole box where it was first put.
TEST_F(Program, TheFrameAfterARepaintShowsEveryStarAndTheWholeBox) {
  // A grid of 25 x 20 stars at depth 800, far enough apart to keep a pixel each.
  ScriptedRandom random;
  // Queued in the order PlaceDot draws: x, y, then depth, where 0 gives 800.
  for (int i = 0; i < DotCount; ++i) random.Push({150 + 12 * (i % 25), 105 + 10 * (i / 25), 0});
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_TRUE(WaitUntil([&] { return run_.renderPauses == 1; }));
  app_->ProcessMessages();
  Press(vkLeft);
  Tick();
  ASSERT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);

  // Lets the first pause end and holds the second, so exactly one frame follows the repaint.
  holdAfterFrame_ = 2;
  ASSERT_TRUE(WaitUntil([&] { return run_.renderPauses == 2; }));
  app_->ProcessMessages();

  TCanvas expected(586, 376);
  {
    TCanvasLock lock(expected);
    for (int i = 0; i < DotCount; ++i) {
      // Offsets were fixed around the old centre (294, 198.5), while Project adds the moved one.
      // Two frames of 10 bring the depth from 800 to 780.
      const TPoint star = Project(150 + 12 * (i % 25) - 294.0, 105 + 10 * (i / 25) - 198.5, 780);
      expected.SetPixel(star.X, star.Y, clWhite);
    }
    expected.Pen.Color = clGray;
    // The render thread computes the box once, before its first frame, so it stays around the old
    // centre.
    expected.Polyline(MakeCenterBox(294, 198.5));
  }
  const auto want = expected.Pixels();
  ASSERT_EQ(CountOf({want.begin(), want.end()}, clWhite), DotCount)
      << "the grid should give every star a pixel of its own, clear of the box";
  EXPECT_EQ(ws_.Shown(), std::vector<std::uint32_t>(want.begin(), want.end()));
  // Placement used up all 1500 values, and no star was reborn.
  EXPECT_EQ(random.Pending(), 0u);
}

TEST_F(Program, ARenderThreadThatCannotStartLeavesABlackSteerableWindow) {
  run_.starts = ProgramRun::Starts::Refuse;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_EQ(run_.threadStarts, 1);
  EXPECT_FALSE(ThreadRunning);
  ws_.Advance(5s);
  app_->ProcessMessages();
  EXPECT_EQ(run_.threadStarts, 1) << "a second attempt";
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);

  Press(vkLeft);
  Tick();
  // Left aims at the outer width, and one tick covers a tenth of the way: 294 + (588 - 294) / 10 =
  // 323.4.
  EXPECT_DOUBLE_EQ(CenterX, 323.4);

  ws_.Close();
  app_->Run();
  app_->DestroyForms();
  // The refused start lowered ThreadRunning again, so closing has nothing to wait for.
  EXPECT_EQ(run_.uiSleeps, 0);
}

}  // namespace
