#pragma once

#include <memory>

// Ends the UI thread's wait on its display connection from elsewhere: a frame drawn on the render
// thread, and SIGINT or SIGTERM on whichever thread the system delivers them to. One eventfd,
// written from any thread and from the signal handlers, watched and drained by the UI thread.
// For window systems that wait on their own socket with poll (see DeadlinePoll.h).
class UiWake {
 public:
  // Throws PlatformError when no descriptor can be had. While the first one lives, SIGINT and
  // SIGTERM no longer end the process: they wake it, and TakeSignal tells.
  UiWake();
  ~UiWake();
  UiWake(const UiWake&) = delete;
  UiWake& operator=(const UiWake&) = delete;

  // For poll: readable once woken, until drained.
  int Descriptor() const { return descriptor_; }

  // Any thread, no lock needed; async-signal-safe.
  void Wake() const;

  // UI thread, after the descriptor showed readable.
  void Drain() const;

  // UI thread: whether a SIGINT or SIGTERM came since the last call.
  bool TakeSignal() const;

 private:
  int descriptor_;
  bool hooksSignals_ = false;
};
