#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramGlobals.h"
#include "app/Program.h"
#include "platform/Application.h"
#include "platform/Canvas.h"
#include "platform/Threads.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "uMain.h"

// Polls `done` until it holds; false once a generous real-time limit has passed.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// The UI thread's two steps on a form's headless window, with the clock in the test's hands: a key
// press handled, and exactly one steering tick (the clock moved to its timer's deadline).
inline void Press(HeadlessWindowSystem& ws, TApplication& app, TVirtualKey key,
                  TShiftState shift = 0) {
  ws.PressKey(key, shift);
  app.ProcessMessages();
}

inline void Tick(HeadlessWindowSystem& ws, TApplication& app) {
  ws.Advance(*frmMain->tmrCtrl.Deadline() - ws.Now());
  app.ProcessMessages();
}

// True on the thread a ProgramRun started the render thread's body on.
inline thread_local bool onRenderThread = false;

// One run of the whole program (RunVelmora, or the test's own steps on `ws`) on the headless
// backend. The test holds the render thread's start, both threads' sleeps and every call into the
// window system:
// - A Sleep of the UI thread (the closing window's 200 ms wait) is counted, moves the clock on
//   by its length and lasts as long as the render thread needs for as many of its own 10 ms
//   pauses, or until it lowers ThreadRunning: what a real sleep would allow it.
// - A Sleep of the render thread (its pause after each frame) is counted and lasts 0.1 ms; the
//   clock moves on by at most 10 ms per such pause (PaceClock).
// - Closing is watched: whether the render thread was still in its loop when the window went,
//   and whether it paused (so had drawn) after that.
class ProgramRun {
 public:
  using Clock = WindowSystem::Clock;
  enum class Starts { Run, Defer, Refuse };  // Defer: the body runs at the UI's first Sleep

  explicit ProgramRun(FrameExtents frame = {1, 1, 20, 1}, int textHeight = 13)
      : ws(frame, textHeight) {
    ResetProgramGlobals();
    SetThreadStarter([this](std::function<void()> body) { return Start(std::move(body)); });
    SetSleepFunction([this](std::uint32_t milliseconds) {
      if (onRenderThread)
        RenderPause();
      else
        UiSleep(milliseconds);
    });
  }
  ~ProgramRun() {
    StopRequested = true;
    Join();
    SetThreadStarter({});
    SetSleepFunction({});
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Runs the program to its end and joins the render thread; returns the exit status.
  int Run() {
    errors.clear();
    const int status = RunVelmora(
        [this]() -> std::unique_ptr<WindowSystem> {
          if (beforeOpen) beforeOpen();
          return std::make_unique<Windows>(*this);
        },
        [this](const std::string& line) { errors += line + "\n"; });
    Join();
    return status;
  }

  // Any thread: the UI's next look for events finds a close, ahead of everything queued.
  void CloseNow() { closeNow_ = true; }

  HeadlessWindowSystem ws;

  // Set before Run.
  Starts starts = Starts::Run;
  std::function<void()> beforeOpen;    // UI: before the window system is made
  std::function<void()> onOpenWindow;  // UI: before the window opens
  std::function<void(TCanvas& canvas, bool full)> onPresent;  // UI: before each present, locked
  std::function<void(int frame)> onFrame;  // render thread: as a frame unlocks the canvas
  std::function<void(int pause)> onPause;  // render thread: at the start of each pause
  std::function<void()> onBodyStart;       // render thread: before the thread routine
  std::function<void()> onBodyEnd;         // render thread: after it
  std::function<std::string()> describe;   // names the run in a fatal message

  // Seen during the run.
  std::string errors;  // the lines the program reported, each ended by a newline
  TSize outer;         // the window's outer size
  int threadStarts = 0;
  std::optional<Clock::time_point> firstThreadStart;  // the clock at the first
  std::atomic<int> uiSleeps{0};
  std::atomic<int> renderPauses{0};
  std::atomic<int> pausesAfterStop{0};  // pauses begun with the stop already requested
  std::atomic<int> frames{0};
  std::atomic<bool> bodyReturned{false};
  std::atomic<bool> pausedAfterWindowWent{false};
  std::atomic<bool> centreOutsideOnRenderThread{false};
  std::optional<bool> runningWhenWindowWent;  // ThreadRunning as FormDestroy returned
  std::string uiViolation;                    // the first broken invariant the UI thread saw

 private:
  class Windows final : public WindowSystem {
   public:
    explicit Windows(ProgramRun& run) : run_(run) {}
    int TextHeight() override { return run_.ws.TextHeight(); }
    TSize OpenWindow(const WindowSpec& request) override {
      if (run_.onOpenWindow) run_.onOpenWindow();
      run_.outer = run_.ws.OpenWindow(request);
      return run_.outer;
    }
    void HideWindow() override { run_.ws.HideWindow(); }
    void Present(TCanvas& canvas, bool full) override {
      if (run_.onPresent) run_.onPresent(canvas, full);
      run_.ws.Present(canvas, full);
    }
    void FrameReady(TCanvas& canvas) override {
      if (onRenderThread && run_.onFrame) run_.onFrame(++run_.frames);
      run_.ws.FrameReady(canvas);
    }
    Clock::time_point Now() override { return run_.ws.Now(); }
    std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override {
      run_.UiStep();
      if (run_.closeNow_.exchange(false)) return WindowEvent{WindowEvent::Kind::Close};
      if (auto pending = run_.ws.NextEvent(run_.ws.Now())) return pending;
      if (until && *until > run_.ws.Now() && run_.PaceClock(*until))
        return run_.ws.NextEvent(run_.ws.Now());
      return run_.ws.NextEvent(until);
    }

   private:
    ProgramRun& run_;
  };

  [[noreturn]] void Fatal(const char* what) {
    std::fprintf(stderr, "%s: %s\n", describe ? describe().c_str() : "program run", what);
    std::abort();
  }

  // While the render thread draws, the clock moves on by at most 10 ms per pause of it, as in
  // real time; otherwise the steering would race through seconds of ticks within one frame.
  // True when it moved the clock itself.
  bool PaceClock(Clock::time_point until) {
    using namespace std::chrono_literals;
    if (!ThreadRunning || StopRequested || deferred_) return false;
    const int seen = pacedPauses_;
    WaitUntil([&] { return renderPauses != seen || closeNow_ || !ThreadRunning; }, 50ms);
    pacedPauses_ = renderPauses;
    const Clock::time_point now = ws.Now();
    ws.Advance(std::min(until, now + 10ms) - now);
    return true;
  }

  bool Start(std::function<void()> body) {
    if (++threadStarts == 1) firstThreadStart = ws.Now();
    switch (starts) {
      case Starts::Run: Launch(std::move(body)); return true;
      case Starts::Defer: deferred_ = std::move(body); return true;
      case Starts::Refuse: return false;
    }
    return false;
  }

  void Launch(std::function<void()> body) {
    threads_.emplace_back([this, body = std::move(body)] {
      onRenderThread = true;
      if (onBodyStart) onBodyStart();
      body();
      if (onBodyEnd) onBodyEnd();
      bodyReturned = true;
    });
  }

  void LaunchDeferred() {
    if (!deferred_) return;
    auto body = std::move(*deferred_);
    deferred_.reset();
    Launch(std::move(body));
  }

  void Join() {
    LaunchDeferred();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void UiSleep(std::uint32_t milliseconds) {
    if (++uiSleeps > 5) Fatal("the closing window still waits after five sleeps");
    LaunchDeferred();
    ws.Advance(std::chrono::milliseconds(milliseconds));
    const int before = renderPauses;
    const int allowed = static_cast<int>(milliseconds / 10);
    if (!WaitUntil([&] { return !ThreadRunning || renderPauses >= before + allowed; }))
      Fatal("the render thread neither paused nor left its loop while the window waited");
  }

  void RenderPause() {
    const int pause = ++renderPauses;
    if (StopRequested) ++pausesAfterStop;
    if (windowWent_) pausedAfterWindowWent = true;
    if (!Inside(CenterX, outer.Width) || !Inside(CenterY, outer.Height))
      centreOutsideOnRenderThread = true;
    if (onPause) onPause(pause);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  static bool Inside(double value, int limit) {
    return std::isfinite(value) && value >= 0.0 && value <= limit;
  }

  // On the UI thread each time the message loop looks for events.
  void UiStep() {
    if (!frmMain) return;
    if (!destroyWatched_) {
      destroyWatched_ = true;
      frmMain->OnDestroy = [this, formDestroy = frmMain->OnDestroy](TObject* sender) {
        formDestroy(sender);
        runningWhenWindowWent = ThreadRunning.load();
        windowWent_ = true;
      };
    }
    const std::uint32_t interval = frmMain->tmrCtrl.Interval();
    if (!uiViolation.empty()) return;
    if (Inside(CenterX, outer.Width) && Inside(CenterY, outer.Height) &&
        Inside(TargetX, outer.Width) && Inside(TargetY, outer.Height) && interval >= 1 &&
        interval <= 500)
      return;
    std::ostringstream text;
    text << "centre (" << CenterX << ", " << CenterY << ") target (" << TargetX << ", " << TargetY
         << ") interval " << interval << " in a window of " << outer.Width << " x " << outer.Height;
    uiViolation = text.str();
  }

  std::vector<std::thread> threads_;
  std::optional<std::function<void()>> deferred_;
  std::atomic<bool> closeNow_{false};
  int pacedPauses_ = 0;
  std::atomic<bool> windowWent_{false};
  bool destroyWatched_ = false;
};
