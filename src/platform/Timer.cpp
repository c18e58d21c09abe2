/*
 * Keeps an optional deadline that the message loop polls and fires. The timer registers with its
 * form for its whole life, so the form must outlive it.
 */
#include "Timer.h"

#include "Form.h"

TTimer::TTimer(TForm& Owner, std::uint32_t Interval, bool Enabled)
    : owner_(Owner), interval_(Interval), enabled_(Enabled) {
  owner_.AddTimer(*this);
  Restart();
}

TTimer::~TTimer() {
  owner_.RemoveTimer(*this);
}

void TTimer::SetInterval(std::uint32_t Interval) {
  if (Interval == interval_) return;
  interval_ = Interval;
  Restart();
}

void TTimer::SetEnabled(bool Enabled) {
  if (Enabled == enabled_) return;
  enabled_ = Enabled;
  Restart();
}

void TTimer::Restart() {
  if (enabled_ && interval_ > 0)
    deadline_ = owner_.Now() + std::chrono::milliseconds(interval_);
  else
    deadline_.reset();
}

void TTimer::FireIfDue(Clock::time_point now) {
  if (!deadline_ || *deadline_ > now) return;
  // Counted from now, not from the missed deadline: a late timer does not catch up.
  deadline_ = now + std::chrono::milliseconds(interval_);
  // Called after the deadline is renewed, so a handler that disables the timer or changes its
  // interval has the last word.
  if (OnTimer) OnTimer(this);
}
