// Faults injected through the platform layer into whole runs of the program: the render thread
// that cannot start, memory that runs out while the stars are built, a frame whose drawing
// fails, and a window system that cannot give or loses the window's surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "CountingAllocator.h"
#include "ProgramHarness.h"
#include "platform/Application.h"
#include "platform/Canvas.h"
#include "platform/Threads.h"
#include "platform/WindowSystem.h"
#include "starfield/Starfield.h"

namespace {
using namespace std::chrono_literals;

int CountOf(const std::vector<std::uint32_t>& pixels, TColor color) {
  return static_cast<int>(std::count(pixels.begin(), pixels.end(), color));
}

// Every run frees everything it allocated, on every way out.
class Faults : public testing::Test {
 protected:
  void SetUp() override {
    { SCOPED_TRACE("gtest keeps its trace stack once it has one"); }
    allocatedBefore_ = LiveAllocations();
  }
  void TearDown() override {
    EXPECT_EQ(LiveAllocations(), allocatedBefore_) << "allocations left behind";
  }

  // The window went only after the render thread had left its loop, and nothing drew after.
  static void ExpectStoppedBeforeTheWindowWent(const ProgramRun& run) {
    EXPECT_EQ(run.runningWhenWindowWent, std::optional<bool>(false));
    EXPECT_FALSE(run.pausedAfterWindowWent);
    EXPECT_FALSE(ThreadRunning);
    EXPECT_EQ(frmMain, nullptr);
  }

 private:
  long allocatedBefore_ = 0;
};

TEST_F(Faults, ARenderThreadThatCannotStartLeavesABlackSteerableWindowThatClosesAtOnce) {
  ProgramRun run;
  run.starts = ProgramRun::Starts::Refuse;
  const auto start = run.ws.Now();
  run.ws.Schedule(start + 100ms, {WindowEvent::Kind::Key, vkLeft});
  run.ws.Schedule(start + 150ms, {WindowEvent::Kind::Close});

  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.threadStarts, 1) << "one attempt, never a second";
  EXPECT_EQ(run.uiSleeps, 0) << "closing waited for a thread that never ran";
  EXPECT_GT(CenterX, run.outer.Width / 2.0) << "the steering stopped";
  EXPECT_EQ(CountOf(run.ws.Shown(), clBlack), 586 * 376);
  ExpectStoppedBeforeTheWindowWent(run);
}

// The real thread start runs out of memory (in the registry of threads, or in std::thread's own
// state): that is no thread, so the window stays up, black and steerable, and closing does not
// wait for the thread that never came.
TEST_F(Faults, AThreadStartThatRunsOutOfMemoryIsNoThread) {
  ResetProgramGlobals();
  HeadlessWindowSystem ws({1, 1, 20, 1});
  int uiSleeps = 0;
  SetSleepFunction([&](std::uint32_t) { ++uiSleeps; });
  {
    TApplication app(ws);
    app.CreateForm(frmMain);
    ws.Advance(50ms);
    FailAllocationsAfter(0);
    frmMain->tmrMain.FireIfDue(ws.Now());  // the start timer's tick, as the message loop fires it
    FailAllocationsAfter(-1);
    EXPECT_FALSE(ThreadRunning);
    EXPECT_FALSE(frmMain->tmrMain.Enabled()) << "a second attempt would follow";

    ws.PressKey(vkLeft);
    app.ProcessMessages();
    ws.Advance(1ms);
    app.ProcessMessages();
    EXPECT_GT(CenterX, frmMain->Width() / 2.0) << "the steering stopped";
    EXPECT_EQ(CountOf(ws.Shown(), clBlack), 586 * 376);
  }
  SetSleepFunction({});
  WaitForThreads();
  EXPECT_EQ(uiSleeps, 0) << "closing waited for a thread that never ran";
  EXPECT_EQ(frmMain, nullptr);
}

// The allocations the render thread makes before one fails: 0 fails the star table, n the
// star after the table and n - 1 stars.
TEST_F(Faults, MemoryRunningOutWhileTheStarsAreBuiltNeitherHangsNorLeaks) {
  for (const long allowed : {0L, 1L, long{DotCount} / 2, long{DotCount}}) {
    for (const bool closeFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << allowed << " allocations, then none; "
                                      << (closeFirst ? "closing already" : "closed after"));
      const long allocatedBefore = LiveAllocations();
      {
        ProgramRun run;
        run.onBodyStart = [&] {
          if (closeFirst) {
            run.CloseNow();
            WaitUntil([] { return StopRequested.load(); });
          }
          FailAllocationsAfter(allowed);
        };
        run.onBodyEnd = [&] {
          FailAllocationsAfter(-1);
          run.ws.Close();
        };
        run.onPause = [&](int) { run.ws.Close(); };  // the allocations never failed

        EXPECT_EQ(run.Run(), 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.threadStarts, 1);
        EXPECT_EQ(run.renderPauses, 0) << "a frame was drawn without every star";
        EXPECT_LE(run.uiSleeps, 1);
        EXPECT_EQ(CountOf(run.ws.Shown(), clBlack), 586 * 376);
        ExpectStoppedBeforeTheWindowWent(run);
      }
      EXPECT_EQ(LiveAllocations(), allocatedBefore);
    }
  }
}

// The frame's drawing fails as it hands the frame to the window system, canvas locked. The
// thread leaves its loop, the canvas is free again for the UI thread, and closing completes.
TEST_F(Faults, AFrameWhoseDrawingFailsEndsTheRenderThreadOnly) {
  struct Case {
    const char* what;
    int frame;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"out of memory in the first frame", 1, [] { throw std::bad_alloc(); }},
      {"out of memory in frame 5", 5, [] { throw std::bad_alloc(); }},
      {"no drawing context in frame 3", 3, [] { throw PlatformError("no drawing context"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long allocatedBefore = LiveAllocations();
    {
      ProgramRun run;
      run.onFrame = [&](int frame) {
        if (frame == c.frame) c.fail();
      };
      // Once the thread is gone the window still repaints, shows itself again and closes.
      run.onBodyEnd = [&] {
        run.ws.PressKey(vkLeft);
        run.ws.Expose();
        run.ws.Advance(50ms);
        run.ws.Close();
      };

      EXPECT_EQ(run.Run(), 0);
      EXPECT_EQ(run.errors, "");
      EXPECT_TRUE(run.bodyReturned);
      EXPECT_EQ(run.renderPauses, c.frame - 1) << "a failed frame was paused after";
      EXPECT_EQ(run.uiSleeps, 0) << "the thread had long gone when the window closed";
      ExpectStoppedBeforeTheWindowWent(run);
    }
    EXPECT_EQ(LiveAllocations(), allocatedBefore);
  }
}

// The window system fails on the UI thread: before the window exists, while it opens, or while
// the render thread draws. The program says so in one line and exits with status 1; the render
// thread, when there is one, has stopped before the window goes.
TEST_F(Faults, AWindowSystemFailureEndsTheProgramWithOneLine) {
  enum class When { MakingTheWindowSystem, OpeningTheWindow, FirstPresent, Expose, Frame, Repaint };
  struct Case {
    const char* what;
    When when;
    const char* message;            // what the user reads after "velmora: "
    std::function<void()> raise{};  // a PlatformError with the message when empty
  };
  // Only the window system's errors are worded for a person; the standard library's are not.
  const auto outOfMemory = [] { throw std::bad_alloc(); };
  const auto tooLarge = [] { throw std::length_error("cannot create std::vector larger than"); };
  const auto libraryWords = [] { throw std::runtime_error("basic_string::_M_create"); };
  const auto notAnException = [] { throw 42; };
  const Case cases[] = {
      {"no display", When::MakingTheWindowSystem, "no display found"},
      {"the window cannot be made", When::OpeningTheWindow, "cannot create the window"},
      {"no surface to show the window on", When::FirstPresent, "cannot draw in the window"},
      {"the surface is lost on an expose", When::Expose, "lost the window's surface"},
      {"the surface is lost showing a frame", When::Frame, "lost the window's surface"},
      {"the surface is lost in a repaint", When::Repaint, "lost the window's surface"},
      {"no memory for the window system", When::MakingTheWindowSystem, "out of memory",
       outOfMemory},
      {"a size beyond memory opening the window", When::OpeningTheWindow, "out of memory",
       tooLarge},
      {"the standard library fails on an expose", When::Expose, "stopped by an internal error",
       libraryWords},
      {"something not an exception in a frame", When::Frame, "stopped by an internal error",
       notAnException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long allocatedBefore = LiveAllocations();
    {
      ProgramRun run;
      const auto fail = [&] {
        if (c.raise) c.raise();
        throw PlatformError(c.message);
      };
      if (c.when == When::MakingTheWindowSystem) run.beforeOpen = fail;
      if (c.when == When::OpeningTheWindow) run.onOpenWindow = fail;
      const bool whileDrawing = c.when >= When::Expose;
      std::atomic<bool> armed{c.when == When::FirstPresent};
      run.onPresent = [&](TCanvas& canvas, bool full) {
        if (!armed) return;
        const auto pixels = canvas.Pixels();
        const bool cleared = std::all_of(pixels.begin(), pixels.end(),
                                         [](std::uint32_t pixel) { return pixel == clBlack; });
        if ((c.when == When::Expose && full) || (c.when == When::Frame && !cleared) ||
            (c.when == When::Repaint && cleared) || c.when == When::FirstPresent)
          fail();
      };
      run.onPause = [&](int pause) {
        if (!whileDrawing || pause != 3) return;
        armed = true;
        if (c.when == When::Expose) run.ws.Expose();
        if (c.when == When::Repaint) run.ws.PressKey(vkLeft);
      };

      EXPECT_EQ(run.Run(), 1);
      EXPECT_EQ(run.errors, std::string("velmora: ") + c.message + "\n");
      EXPECT_EQ(run.threadStarts, whileDrawing ? 1 : 0);
      EXPECT_LE(run.uiSleeps, 1);
      if (whileDrawing) ExpectStoppedBeforeTheWindowWent(run);
      EXPECT_FALSE(ThreadRunning);
    }
    EXPECT_EQ(LiveAllocations(), allocatedBefore);
  }
}

}  // namespace
