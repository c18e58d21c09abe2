#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "Types.h"

class TForm;

// A message-loop timer: OnTimer runs on the UI thread once each Interval milliseconds while
// Enabled. A due timer fires once however late it is dispatched.
class TTimer final : public TObject {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts counting at once when enabled with a non-zero interval.
  TTimer(TForm& Owner, std::uint32_t Interval, bool Enabled);
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  std::uint32_t Interval() const { return interval_; }
  // A new value restarts the countdown; the value it already has leaves it running.
  void SetInterval(std::uint32_t Interval);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Enabled);

  std::function<void(TObject* Sender)> OnTimer;

  // For the message loop: when the timer is next due, if it is armed.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // For the message loop: fires if due at `now`.
  void FireIfDue(Clock::time_point now);

 private:
  void Restart();

  TForm& owner_;
  std::uint32_t interval_;
  bool enabled_;
  std::optional<Clock::time_point> deadline_;
};
