#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WindowSystem.h"

// A window system in memory, for tests: the window is a pixel array, events are injected, and
// time is a clock the test moves. When the message loop waits for a timer, the clock jumps to
// that timer's deadline (or to the next scheduled event) instead of sleeping.
class HeadlessWindowSystem final : public WindowSystem {
 public:
  explicit HeadlessWindowSystem(FrameExtents frame = {}, int textHeight = 13);

  int TextHeight() override { return textHeight_; }
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  Clock::time_point Now() override;
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;
  void FrameReady(TCanvas& canvas) override;

  // Test side, any thread.
  void PressKey(TVirtualKey key, TShiftState shift = 0);
  void Close();
  void Expose();
  void Advance(Clock::duration by);
  // Queues `event` once the clock reaches `at`.
  void Schedule(Clock::time_point at, const WindowEvent& event);

  // What the window shows, as last presented.
  TColor ShownPixel(int x, int y) const;
  std::vector<std::uint32_t> Shown() const;
  int Presents() const;
  bool Visible() const;
  const std::string& Title() const { return title_; }
  TSize Client() const { return client_; }

 private:
  void Push(const WindowEvent& event);
  void ReleaseScheduledLocked();

  const FrameExtents frame_;
  const int textHeight_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point now_{};
  std::deque<WindowEvent> events_;
  std::multimap<Clock::time_point, WindowEvent> scheduled_;
  bool framePending_ = false;
  std::string title_;
  TSize client_;
  bool visible_ = false;
  int presents_ = 0;
  std::vector<std::uint32_t> shown_;
};
