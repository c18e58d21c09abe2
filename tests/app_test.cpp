#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "ProgramGlobals.h"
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

// Polls `done` until it holds; false once a generous real-time limit has passed.
template <class Predicate>
bool WaitFor(Predicate done) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

int CountOf(const std::vector<std::uint32_t>& pixels, TColor color) {
  return static_cast<int>(std::count(pixels.begin(), pixels.end(), color));
}

// The whole program on the headless backend, with the thread start and both threads' sleeps in
// the test's hands:
// - The UI thread's Sleep (FormDestroy's 200 ms wait) is counted, moves the clock on by its
//   length and lasts until the render thread has lowered ThreadRunning, as a real wait would.
// - The render thread's Sleep (the pause after each frame) returns at once, or holds from frame
//   `holdAfterFrame` on until the stop is requested.
// - Thread starts are recorded; the body runs at once, runs only when the UI thread first
//   sleeps (`Starts::Defer`), or is refused.
class Program : public testing::Test {
 protected:
  enum class Starts { Run, Defer, Refuse };

  void SetUp() override {
    ResetProgramGlobals();
    SetSleepFunction([this](std::uint32_t milliseconds) { FakeSleep(milliseconds); });
    SetThreadStarter([this](std::function<void()> body) { return Start(std::move(body)); });
  }

  void TearDown() override {
    app_.reset();
    for (std::thread& thread : threads_) thread.join();
    WaitForThreads();
    SetThreadStarter({});
    SetSleepFunction({});
    SetRandomSource({});
  }

  // As the program entry does.
  void StartProgram() {
    app_.emplace(ws_);
    app_->Initialize();
    app_->MainFormOnTaskBar = true;
    app_->CreateForm(frmMain);
  }

  void Press(TVirtualKey key) {
    ws_.PressKey(key);
    app_->ProcessMessages();
  }

  void Tick() {
    ws_.Advance(*frmMain->tmrCtrl.Deadline() - ws_.Now());
    app_->ProcessMessages();
  }

  std::vector<std::uint32_t> CanvasPixels() {
    TCanvasLock lock(frmMain->Canvas);
    return frmMain->Canvas.Pixels();
  }

  HeadlessWindowSystem ws_{{1, 1, 20, 1}};  // outer size 588 x 397
  std::optional<TApplication> app_;

  Starts startMode_ = Starts::Run;
  std::vector<Clock::duration> starts_;  // clock readings at each thread start
  std::atomic<bool> bodyEntered_{false};
  std::atomic<int> uiSleeps_{0};
  std::atomic<int> renderPauses_{0};
  std::atomic<int> holdAfterFrame_{INT_MAX};

 private:
  bool Start(std::function<void()> body) {
    starts_.push_back(ws_.Now() - kStart);
    switch (startMode_) {
      case Starts::Run: Launch(std::move(body)); return true;
      case Starts::Defer: deferred_.push_back(std::move(body)); return true;
      case Starts::Refuse: return false;
    }
    return false;
  }

  void Launch(std::function<void()> body) {
    threads_.emplace_back([this, body = std::move(body)] {
      bodyEntered_ = true;
      body();
    });
  }

  void FakeSleep(std::uint32_t milliseconds) {
    if (std::this_thread::get_id() == uiThread_) {
      ++uiSleeps_;
      for (auto& body : deferred_) Launch(std::move(body));
      deferred_.clear();
      ws_.Advance(std::chrono::milliseconds(milliseconds));
      if (!WaitFor([] { return !ThreadRunning; })) {
        std::fprintf(stderr, "the render thread never lowered ThreadRunning\n");
        std::abort();
      }
      return;
    }
    const int pause = ++renderPauses_;
    WaitFor([&] { return StopRequested || pause < holdAfterFrame_; });
  }

  const std::thread::id uiThread_ = std::this_thread::get_id();
  std::vector<std::function<void()>> deferred_;
  std::vector<std::thread> threads_;
};

TEST(ProgramStartup, CentreAndTargetStartAtHalfTheOuterSize) {
  struct Case {
    FrameExtents frame;
    int width, height;
    double centerX, centerY;
  };
  for (const Case& c :
       {Case{{1, 1, 20, 1}, 588, 397, 294, 198.5}, Case{{0, 0, 0, 0}, 586, 376, 293, 188},
        Case{{3, 4, 25, 4}, 593, 405, 296.5, 202.5}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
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
  startMode_ = Starts::Defer;
  StartProgram();
  ws_.Schedule(kStart + 2s, {WindowEvent::Kind::Close});
  app_->Run();
  EXPECT_EQ(ws_.Now() - kStart, 2s);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0], 50ms);
  EXPECT_FALSE(frmMain->tmrMain.Enabled());
}

TEST_F(Program, ALateFirstTickStillStartsOneThread) {
  startMode_ = Starts::Defer;
  StartProgram();
  ws_.Advance(5s);
  app_->ProcessMessages();
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0], 5s);
  // Missed ticks are not caught up: the steering timer fired once as well.
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 101u);
  ws_.Advance(5s);
  app_->ProcessMessages();
  app_->ProcessMessages();
  EXPECT_EQ(starts_.size(), 1u);
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 102u);
}

TEST_F(Program, CloseBeforeTheStartNeitherWaitsNorStartsAThread) {
  startMode_ = Starts::Defer;
  StartProgram();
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
  EXPECT_EQ(uiSleeps_, 0);
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(frmMain, nullptr);
}

TEST_F(Program, FirstTickPendingAtCloseStartsNoThread) {
  startMode_ = Starts::Defer;
  StartProgram();
  bool tickDispatchedInFormDestroy = false;
  frmMain->OnDestroy = [&, formDestroy = frmMain->OnDestroy](TObject* sender) {
    formDestroy(sender);
    tickDispatchedInFormDestroy = !frmMain->tmrMain.Enabled();
  };
  ws_.Advance(60ms);
  ws_.Close();
  app_->Run();
  ASSERT_TRUE(frmMain->tmrMain.Enabled()) << "the close should come before the due tick";
  ASSERT_TRUE(starts_.empty());

  app_->DestroyForms();
  EXPECT_TRUE(tickDispatchedInFormDestroy);
  EXPECT_TRUE(starts_.empty());
  EXPECT_FALSE(ThreadRunning);
  EXPECT_EQ(uiSleeps_, 0);
}

TEST_F(Program, CloseBeforeTheStartedThreadRunsWaitsForIt) {
  startMode_ = Starts::Defer;  // the thread body runs only once FormDestroy waits
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_EQ(starts_.size(), 1u);
  ws_.Close();
  app_->Run();
  ASSERT_FALSE(bodyEntered_);

  app_->DestroyForms();
  EXPECT_TRUE(bodyEntered_) << "the window went away before its started thread ran";
  EXPECT_EQ(uiSleeps_, 1);
  EXPECT_FALSE(ThreadRunning);
  EXPECT_EQ(renderPauses_, 0) << "a thread that starts after the stop draws no frame";
}

TEST_F(Program, CloseMidFrameFinishesTheFrameBeforeTheWindowGoes) {
  // Every star starts at depth 800, so frame 80 reborns all of them; the first rebirth holds
  // the render thread inside that frame, canvas locked, until the stop is requested.
  std::atomic<int> draws{0};
  std::atomic<int> rebirths{0};
  std::atomic<bool> insideFrame{false};
  SetRandomSource([&](int n) {
    if (n == DepthRange) return 0;
    if (n == ViewDistance && ++rebirths == 1) {
      insideFrame = true;
      WaitFor([] { return StopRequested.load(); });
    }
    return ++draws * 7919 % n;
  });
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_TRUE(WaitFor([&] { return renderPauses_ == 1; }));
  app_->ProcessMessages();  // nothing of the first frame is left queued ahead of the close
  ws_.Close();
  holdAfterFrame_ = INT_MAX;
  ASSERT_TRUE(WaitFor([&] { return insideFrame.load(); }));
  app_->Run();
  ASSERT_EQ(renderPauses_, 79);
  ASSERT_TRUE(ThreadRunning);

  app_->DestroyForms();
  EXPECT_EQ(rebirths, DotCount) << "the frame in progress was not finished";
  EXPECT_EQ(renderPauses_, 80) << "the pause after the last frame was skipped";
  EXPECT_FALSE(ThreadRunning);
}

TEST_F(Program, FramesArePresentedAndARepaintClearsThem) {
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_TRUE(WaitFor([&] { return renderPauses_ == 1; }));
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376) << "shown before the UI thread presented";

  app_->ProcessMessages();
  const auto shown = ws_.Shown();
  EXPECT_EQ(shown, CanvasPixels());
  EXPECT_GT(CountOf(shown, clWhite), 0);
  EXPECT_GT(CountOf(shown, clGray), 0);

  Press(vkLeft);
  Tick();
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);
  EXPECT_EQ(CountOf(CanvasPixels(), clBlack), 586 * 376);
}

// A repaint in the middle of a running field wipes every star; the next frame draws all of them
// around the new vanishing point, and the whole box where it was first put.
TEST_F(Program, TheFrameAfterARepaintShowsEveryStarAndTheWholeBox) {
  // A grid of 25 x 20 stars at depth 800, far enough apart to keep a pixel each.
  ScriptedRandom random;
  for (int i = 0; i < DotCount; ++i) random.Push({150 + 12 * (i % 25), 105 + 10 * (i / 25), 0});
  holdAfterFrame_ = 1;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_TRUE(WaitFor([&] { return renderPauses_ == 1; }));
  app_->ProcessMessages();
  Press(vkLeft);
  Tick();
  ASSERT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);

  holdAfterFrame_ = 2;
  ASSERT_TRUE(WaitFor([&] { return renderPauses_ == 2; }));
  app_->ProcessMessages();

  TCanvas expected(586, 376);
  {
    TCanvasLock lock(expected);
    for (int i = 0; i < DotCount; ++i) {
      const TPoint star = Project(150 + 12 * (i % 25) - 294.0, 105 + 10 * (i / 25) - 198.5, 780);
      expected.SetPixel(star.X, star.Y, clWhite);
    }
    expected.Pen.Color = clGray;
    expected.Polyline(MakeCenterBox(294, 198.5));
  }
  const auto want = expected.Pixels();
  ASSERT_EQ(CountOf({want.begin(), want.end()}, clWhite), DotCount)
      << "the grid should give every star a pixel of its own, clear of the box";
  EXPECT_EQ(ws_.Shown(), std::vector<std::uint32_t>(want.begin(), want.end()));
  EXPECT_EQ(random.Pending(), 0u);
}

TEST_F(Program, ARenderThreadThatCannotStartLeavesABlackSteerableWindow) {
  startMode_ = Starts::Refuse;
  StartProgram();
  ws_.Advance(50ms);
  app_->ProcessMessages();
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_FALSE(ThreadRunning);
  ws_.Advance(5s);
  app_->ProcessMessages();
  EXPECT_EQ(starts_.size(), 1u) << "a second attempt";
  EXPECT_EQ(CountOf(ws_.Shown(), clBlack), 586 * 376);

  Press(vkLeft);
  Tick();
  EXPECT_DOUBLE_EQ(CenterX, 323.4);

  ws_.Close();
  app_->Run();
  app_->DestroyForms();
  EXPECT_EQ(uiSleeps_, 0);
}

}  // namespace
