#pragma once

#include <memory>

// Ends the UI thread's wait on the display's socket, X11's or Wayland's
// (SdlWindowSystem::WaitOnDisplay), from elsewhere: a frame drawn on another thread, and SIGINT or
// SIGTERM whichever thread the system delivers them to. One eventfd, written from any thread and
// from signal handlers, watched and drained by the UI thread.
class UiThreadWake {
 public:
  // After SDL has started; nothing when no descriptor can be had. While the first one lives, a
  // SIGINT or SIGTERM that SDL handles runs SDL's handler (SDL then posts its quit event at its
  // next pump) and then wakes; signals SDL leaves alone stay as they are.
  static std::unique_ptr<UiThreadWake> Make();

  struct Made;  // only Make constructs
  UiThreadWake(const Made&, int descriptor);
  ~UiThreadWake();
  UiThreadWake(const UiThreadWake&) = delete;
  UiThreadWake& operator=(const UiThreadWake&) = delete;

  // For poll: readable once woken, until drained.
  int Descriptor() const { return descriptor_; }

  // Any thread, with no lock needed; async-signal-safe.
  void Wake() const;

  // UI thread, after the descriptor showed readable.
  void Drain() const;

  // UI thread: whether a SIGINT or SIGTERM came since the last call (SDL then has a quit to post
  // at its next pump).
  bool TakeSignal() const;

 private:
  int descriptor_;
  bool hooksSignals_ = false;
};
