#pragma once

#include <memory>

#include "platform/Types.h"
#include "platform/sdl/FramePresenter.h"

struct SDL_Window;

// What a display tells SDL only while SDL makes the window; undone when it ends.
class WindowMaking {
 public:
  virtual ~WindowMaking() = default;
};

// What differs between the displays SDL's window can be on: Wayland (wayland/WaylandDisplay), and
// SDL's own window surface for any other (SurfaceDisplay). One is
// chosen once SDL's video has started (ChooseDisplay in DisplayStart.h); SdlWindowSystem asks it
// whatever it would otherwise branch on. Used on the UI thread only.
class SdlDisplay {
 public:
  virtual ~SdlDisplay() = default;

  // The desktop's pixels-per-inch setting, 96 where it has none for us. Asked before any window
  // exists.
  virtual double PixelsPerInch() = 0;

  // Held around SDL's making of the window (SDL_CreateWindow), before ShowWindow. Nothing by
  // default.
  virtual std::unique_ptr<WindowMaking> MakingWindow() { return nullptr; }

  // Takes on the window, hidden as SDL made it, and shows it at its client size `client`, which
  // stays fixed; returns the outer size, the window manager's frame included. Every later call is
  // about this window.
  virtual TSize ShowWindow(SDL_Window* window, TSize client) = 0;

  // How frames reach the window.
  virtual std::unique_ptr<FramePresenter> OpenPresenter() = 0;

  // The socket of the display connection, on which every event arrives, for the UI thread to wait
  // on itself; -1 where it cannot, and SDL's own wait serves.
  virtual int Socket() { return -1; }

  // Readies the socket for one wait. False when the display's library holds events it has read
  // already, which no wait on the socket would show: SDL is pumped instead. After true, EndWait
  // comes once the wait is over, before SDL reads the socket again (see WaitBracket).
  virtual bool BeginWait() { return true; }
  virtual void EndWait() {}

  // Whether SDL is to be pumped every few milliseconds while a key is held: where it repeats
  // keys itself as it pumps.
  virtual bool PumpsHeldKeys() const { return false; }

  // On SDL's request to quit, which is how SDL reports some lost connections: where the
  // connection is lost, ends the process with one line (ReportConnectionLost).
  virtual void EndIfConnectionLost() {}
};

// A display readied for one wait on its socket (SdlDisplay::BeginWait) for as long as it lives.
class WaitBracket {
 public:
  explicit WaitBracket(SdlDisplay& display) : display_(display), ready_(display.BeginWait()) {}
  ~WaitBracket() {
    if (ready_) display_.EndWait();
  }
  WaitBracket(const WaitBracket&) = delete;
  WaitBracket& operator=(const WaitBracket&) = delete;

  // False: the display holds events already read; pump rather than wait.
  bool Ready() const { return ready_; }

 private:
  SdlDisplay& display_;
  const bool ready_;
};
