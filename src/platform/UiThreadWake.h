#pragma once

#include <memory>

// Ends the UI thread's wait on the display's socket (X11WindowSystem, SdlWindowSystem) from
// elsewhere: a frame drawn on another thread, and SIGINT or SIGTERM whichever thread the system
// delivers them to. One eventfd, written from any thread and from signal handlers, watched and
// drained by the UI thread. Linux only, for every window system there.
class UiThreadWake {
 public:
  // What becomes of SIGINT and SIGTERM while the first wake lives. Chained: one that a library
  // handles (SDL, once started) runs its handler (SDL then posts its quit event at its next pump)
  // and then wakes; the others stay as they are. Taken: one left at its default action wakes
  // instead of ending the process, for the window system to close the window (TakeSignal); an
  // ignored one stays ignored, as whoever started the program asked.
  enum class Signals { Chained, Taken };

  // Nothing when no descriptor can be had.
  static std::unique_ptr<UiThreadWake> Make(Signals signals = Signals::Chained);

  struct Made;  // only Make constructs
  UiThreadWake(const Made&, int descriptor, Signals signals);
  ~UiThreadWake();
  UiThreadWake(const UiThreadWake&) = delete;
  UiThreadWake& operator=(const UiThreadWake&) = delete;

  // For poll: readable once woken, until drained.
  int Descriptor() const { return descriptor_; }

  // Any thread, with no lock needed; async-signal-safe.
  void Wake() const;

  // UI thread, after the descriptor showed readable.
  void Drain() const;

  // UI thread: whether a SIGINT or SIGTERM came since the last call (where chained to SDL's, SDL
  // then has a quit to post at its next pump).
  bool TakeSignal() const;

 private:
  int descriptor_;
  bool hooksSignals_ = false;
};
