// Frame timing with the real render thread and the real message loop, in real time, on an
// in-memory window: the frame period, and the delay from a key press to the first frame drawn
// around the vanishing point that key moved.
//
// Usage: frame_timing [seconds]   (default 20)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Canvas.h"
#include "platform/Threads.h"
#include "platform/WindowSystem.h"
#include "uMain.h"

namespace {
using Clock = std::chrono::steady_clock;

// A window system on the real clock that times frames. Everything it records happens with the
// canvas locked, so a repaint and the frames around it are seen in the order they happened.
class TimingWindowSystem final : public WindowSystem {
 public:
  int TextHeight() override { return 13; }
  TSize OpenWindow(const WindowSpec& request) override {
    return {request.client.Width + 2, request.client.Height + 21};
  }
  void HideWindow() override {}
  Clock::time_point Now() override { return Clock::now(); }

  void Present(TCanvas& canvas, bool /*full*/) override {
    TCanvasChanges changes;
    canvas.TakeChanges(changes);
    // A repaint after the key: the vanishing point has moved; the next frame is drawn around it.
    if (changes.Cleared && keyAt_) repainted_ = true;
  }

  void FrameReady(TCanvas& canvas) override {
    TCanvasChanges changes;
    canvas.TakeChanges(changes);
    // A repaint of the hidden window while it closes catches up here too; it is no frame.
    if (std::this_thread::get_id() == uiThread_) return;
    const auto now = Clock::now();
    if (lastFrame_) periods_.push_back(now - *lastFrame_);
    lastFrame_ = now;
    if (repainted_) {
      latencies_.push_back(now - *keyAt_);
      keyAt_.reset();
      repainted_ = false;
    }
  }

  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (resetAsked_) {
        resetAsked_ = false;
        // Back at rest, so that the next key is what moves the vanishing point.
        CenterX = frmMain->Width() / 2.0;
        CenterY = frmMain->Height() / 2.0;
        TargetX = CenterX;
        TargetY = CenterY;
      }
      if (!events_.empty()) {
        const WindowEvent event = events_.front();
        events_.pop_front();
        return event;
      }
      if (until) {
        if (wake_.wait_until(lock, *until) == std::cv_status::timeout) return std::nullopt;
      } else {
        wake_.wait(lock);
      }
    }
  }

  // Test side.
  void Reset() {
    std::lock_guard lock(mutex_);
    resetAsked_ = true;
    wake_.notify_all();
  }
  void PressLeft() {
    {
      TCanvasLock locked(frmMain->Canvas);
      keyAt_ = Clock::now();
      repainted_ = false;
    }
    Push({WindowEvent::Kind::Key, vkLeft, 0});
  }
  void Close() { Push({WindowEvent::Kind::Close}); }

  std::vector<Clock::duration> periods_, latencies_;  // read after the program ended

 private:
  void Push(const WindowEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    wake_.notify_all();
  }

  const std::thread::id uiThread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WindowEvent> events_;
  bool resetAsked_ = false;
  // Under the canvas lock.
  std::optional<Clock::time_point> lastFrame_, keyAt_;
  bool repainted_ = false;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<Clock::duration> values) {
  if (values.empty()) {
    std::printf("%-28s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return Ms(values[static_cast<std::size_t>(q * (values.size() - 1))]); };
  std::printf("%-28s n=%-5zu median %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", what,
              values.size(), at(0.5), at(0.9), at(0.99), Ms(values.back()));
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  TimingWindowSystem windows;
  std::thread user;
  {
    TApplication app(windows);
    app.CreateForm(frmMain);
    user = std::thread([&windows, seconds] {
      std::mt19937 random(7);
      std::uniform_int_distribution<int> pause(20, 60);
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the render thread starts
      while (Clock::now() < end) {
        windows.Reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        windows.PressLeft();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      }
      windows.Close();
    });
    app.Run();
  }
  user.join();
  WaitForThreads();
  Report("frame period", windows.periods_);
  Report("key to moved frame", windows.latencies_);
  return 0;
}
