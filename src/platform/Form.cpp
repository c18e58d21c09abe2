/*
 * Ties a canvas to one top-level window: the constructor sizes and clears the canvas, opens the
 * window and shows it, and later frames reach the window system through the canvas's change
 * callback. Events and due timers come in from TApplication's loop. Once destruction has begun,
 * Repaint and Present no longer show anything.
 */
#include "Form.h"

#include <algorithm>

#include "Application.h"
#include "ScreenScale.h"
#include "Timer.h"
#include "WindowSystem.h"

namespace {
TSize ScaledClient(WindowSystem& windows, const TFormDefinition& definition) {
  const int textHeight = windows.TextHeight();
  if (textHeight == definition.TextHeight)
    return windows.FitClient({definition.ClientWidth, definition.ClientHeight});
  // Both sides follow the ratio of the text heights: 26 here against a designed 13 doubles them.
  return windows.FitClient(
      {ScaleDesigned(definition.ClientWidth, textHeight, definition.TextHeight),
       ScaleDesigned(definition.ClientHeight, textHeight, definition.TextHeight)});
}
}  // namespace

TForm::TForm(TApplication& Application, const TFormDefinition& Definition)
    : TForm(Application, Definition, ScaledClient(Application.Windows(), Definition)) {}

TForm::TForm(TApplication& Application, const TFormDefinition& Definition, TSize Client)
    : Canvas(Client.Width, Client.Height),
      windows_(Application.Windows()),
      caption_(Definition.Caption),
      color_(Definition.Color) {
  {
    // Scoped so that the lock is gone before Present takes it again; the mutex is not recursive.
    TCanvasLock lock(Canvas);
    Canvas.Clear(color_);
  }
  outer_ = windows_.OpenWindow({caption_, {Canvas.Width(), Canvas.Height()}});
  Present(true);
  // Set last, so that no Unlock calls FrameReady before the window is open.
  Canvas.SetOnChanged([this] { windows_.FrameReady(Canvas); });
}

TForm::~TForm() = default;

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::BeginDestroy() {
  windows_.HideWindow();
  destroying_ = true;
  if (OnDestroy) OnDestroy(this);
}

void TForm::Repaint() {
  TCanvasLock lock(Canvas);
  Canvas.Clear(color_);
  // The lock ends here without TCanvas::Unlock, so FrameReady is not called; the cleared area is
  // presented directly, before another thread can draw on it.
  if (!destroying_) windows_.Present(Canvas, false);
}

void TForm::Present(bool full) {
  if (destroying_) return;  // hidden: nothing to show
  TCanvasLock lock(Canvas);
  windows_.Present(Canvas, full);
}

void TForm::HandleEvent(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Key: {
      // Tab and Shift+Tab move the focus between controls; they never reach the form. With Ctrl
      // or Alt held Tab is an ordinary key.
      if (event.key == vkTab && (event.shift & (ssCtrl | ssAlt)) == 0) return;
      // A copy, as the handler takes the key by non-const reference and the event is const.
      TVirtualKey key = event.key;
      if (OnKeyDown) OnKeyDown(this, key, event.shift);
      return;
    }
    case WindowEvent::Kind::Expose: Present(true); return;
    case WindowEvent::Kind::Frame: Present(false); return;
    case WindowEvent::Kind::Close: return;  // the application ends its loop
  }
}

std::optional<TForm::Clock::time_point> TForm::NextTimerDeadline() const {
  std::optional<Clock::time_point> next;
  for (const TTimer* timer : timers_) {
    const auto deadline = timer->Deadline();
    // Timers without a deadline are skipped; of two deadlines 40 ms and 15 ms away, the 15 ms one
    // stays. With none, the result is empty.
    if (deadline && (!next || *deadline < *next)) next = deadline;
  }
  return next;
}

void TForm::FireDueTimers(Clock::time_point now) {
  // Copied: a handler may stop or start timers.
  const std::vector<TTimer*> timers = timers_;
  for (TTimer* timer : timers) timer->FireIfDue(now);
}

void TForm::AddTimer(TTimer& timer) {
  timers_.push_back(&timer);
}

void TForm::RemoveTimer(TTimer& timer) {
  std::erase(timers_, &timer);
}

TForm::Clock::time_point TForm::Now() const {
  return windows_.Now();
}
