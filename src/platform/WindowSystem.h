#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "Types.h"

class TCanvas;

// A failure of the window system, carrying its own words up to the program entry.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WindowEvent {
  enum class Kind {
    Key,     // a key went down (auto-repeat included)
    Close,   // the user or the session asked the window to close
    Expose,  // the window's pixels were lost and must be shown again
    Frame,   // the canvas has a new frame
  };
  Kind kind = Kind::Frame;
  TVirtualKey key = 0;
  TShiftState shift = 0;
};

struct WindowSpec {
  std::string title;
  TSize client;  // drawing area, frame excluded
};

// The seam between the component layer and a window system: X11, Wayland, Win32 or a web page
// for the program, an in-memory one for tests. Everything but FrameReady is called on the UI
// thread.
class WindowSystem {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~WindowSystem() = default;

  // By the form before it opens its window: the height of a line of the form's font in pixels
  // on this screen (13 at 96 pixels per inch), by which the form scales its client size.
  virtual int TextHeight() = 0;

  // By the form, after TextHeight and before it opens its window: the client size this window
  // system shows nearest `scaled` (the design scaled by the text height), where it can show only
  // some sizes pixel for pixel (a Wayland surface at a fractional scale). `scaled` by default.
  virtual TSize FitClient(TSize scaled) { return scaled; }

  // By the form's constructor, once: opens the window with `request`, shows it centred on the
  // desktop and returns its outer size, frame included (the client size where there is none).
  virtual TSize OpenWindow(const WindowSpec& request) = 0;

  // At the start of the form's destruction.
  virtual void HideWindow() = 0;

  // UI thread, with the canvas locked: brings the window up to date with the canvas. `full`
  // when the whole client area must be sent (after an expose).
  virtual void Present(TCanvas& canvas, bool full) = 0;

  // Any thread, with the canvas locked, after a frame changed it: presents the changes there
  // and then where that is safe from any thread under the canvas lock, otherwise queues one
  // Frame event for the UI thread unless one is already waiting.
  virtual void FrameReady(TCanvas& canvas) = 0;

  virtual Clock::time_point Now() = 0;

  // By the message loop: the next event, waiting no later than `until` (for ever when empty);
  // nothing when `until` came first.
  virtual std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) = 0;

  // By the application object, on the UI thread (empty to stop): `tick` fires the timers that
  // are due. Where the system runs a message loop of its own while the user moves the window or
  // has its menu open, the window system calls it from there, so that timers keep their pace;
  // window systems without such loops ignore it.
  virtual void SetModalTick(std::function<void()> tick) { (void)tick; }
};
