#pragma once

#include "platform/Canvas.h"

// Shows the canvas in SDL's window, one way per display: WaylandPresenter, and SurfacePresenter
// (SDL's own window surface) where it cannot draw.
class FramePresenter {
 public:
  virtual ~FramePresenter() = default;

  // With the canvas locked. `full`: send the whole client area.
  virtual void Present(TCanvas& canvas, bool full) = 0;

  // The window's state changed (shown, focused, exposed): what the window system draws around
  // the frames may be drawn anew with it.
  virtual void WindowChanged() {}

  // Whether a frame may be presented from the thread that drew it: only over a display
  // connection of the presenter's own. Otherwise the UI thread presents.
  virtual bool FromAnyThread() const { return false; }
};
