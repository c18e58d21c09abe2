// Velmora's window in memory, for tests: no display at all.
// Uses a pixel array for the window, key, expose and close events that a test injects from any
// thread, and a clock the test moves: where the message loop would wait for a timer, the clock
// jumps to its deadline instead.
// Limits: shows nothing; its frame and its text height are what the test gives.
// Notes: the layers and threads, docs/architecture.md; the tests, docs/testing.md.

#include "HeadlessWindowSystem.h"

#include <algorithm>

#include "platform/Canvas.h"

HeadlessWindowSystem::HeadlessWindowSystem(FrameExtents frame, int textHeight)
    : frame_(frame), textHeight_(textHeight) {}

TSize HeadlessWindowSystem::OpenWindow(const WindowSpec& request) {
  std::lock_guard lock(mutex_);
  title_ = request.title;
  client_ = request.client;
  visible_ = true;
  shown_.assign(static_cast<std::size_t>(client_.Width) * client_.Height, clBlack);
  return {client_.Width + frame_.Left + frame_.Right, client_.Height + frame_.Top + frame_.Bottom};
}

void HeadlessWindowSystem::HideWindow() {
  std::lock_guard lock(mutex_);
  visible_ = false;
}

void HeadlessWindowSystem::Present(TCanvas& canvas, bool full) {
  TCanvasChanges changes;
  canvas.TakeChanges(changes);
  std::lock_guard lock(mutex_);
  ++presents_;
  if (full || changes.Full) {
    shown_ = canvas.Pixels();
    return;
  }
  if (changes.Cleared) std::fill(shown_.begin(), shown_.end(), *changes.Cleared);
  for (const auto& pixel : changes.Pixels)
    shown_[static_cast<std::size_t>(pixel.Y) * client_.Width + pixel.X] = pixel.Color;
}

WindowSystem::Clock::time_point HeadlessWindowSystem::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<WindowEvent> HeadlessWindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ReleaseScheduledLocked();
    if (!events_.empty()) {
      const WindowEvent event = events_.front();
      events_.pop_front();
      if (event.kind == WindowEvent::Kind::Frame) framePending_ = false;
      return event;
    }
    if (until && *until <= now_) return std::nullopt;
    const bool haveScheduled = !scheduled_.empty();
    if (until || haveScheduled) {
      // Jump to whatever comes first: the deadline or the next scripted event.
      Clock::time_point next = haveScheduled ? scheduled_.begin()->first : *until;
      if (until && *until < next) next = *until;
      now_ = std::max(now_, next);
      continue;
    }
    wake_.wait(lock, [this] { return !events_.empty() || !scheduled_.empty(); });
  }
}

void HeadlessWindowSystem::FrameReady(TCanvas& /*canvas*/) {
  std::lock_guard lock(mutex_);
  if (framePending_) return;
  framePending_ = true;
  events_.push_back({WindowEvent::Kind::Frame});
  wake_.notify_all();
}

void HeadlessWindowSystem::PressKey(TVirtualKey key, TShiftState shift) {
  Push({WindowEvent::Kind::Key, key, shift});
}

void HeadlessWindowSystem::Close() {
  Push({WindowEvent::Kind::Close});
}

void HeadlessWindowSystem::Expose() {
  Push({WindowEvent::Kind::Expose});
}

void HeadlessWindowSystem::Push(const WindowEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  wake_.notify_all();
}

void HeadlessWindowSystem::Advance(Clock::duration by) {
  std::lock_guard lock(mutex_);
  now_ += by;
  ReleaseScheduledLocked();
  wake_.notify_all();
}

void HeadlessWindowSystem::Schedule(Clock::time_point at, const WindowEvent& event) {
  std::lock_guard lock(mutex_);
  scheduled_.emplace(at, event);
  wake_.notify_all();
}

void HeadlessWindowSystem::ReleaseScheduledLocked() {
  while (!scheduled_.empty() && scheduled_.begin()->first <= now_) {
    events_.push_back(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
  }
}

TColor HeadlessWindowSystem::ShownPixel(int x, int y) const {
  std::lock_guard lock(mutex_);
  return shown_[static_cast<std::size_t>(y) * client_.Width + x];
}

std::vector<std::uint32_t> HeadlessWindowSystem::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

int HeadlessWindowSystem::Presents() const {
  std::lock_guard lock(mutex_);
  return presents_;
}

bool HeadlessWindowSystem::Visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
