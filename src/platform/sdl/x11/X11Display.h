#pragma once

#include <optional>

#include "platform/sdl/SdlDisplay.h"

struct _XDisplay;

// Before SDL's video starts, whatever driver it then takes: the window's visual and type as
// Velmora wants them on X11, and handlers that keep Xlib from ending the process its own way
// (a lost connection then ends it with one line; a refused request is passed over). The server
// can go away during start-up too.
void PrepareX11Start();

// The window on an X server: the window manager's frame settled and the outer frame centred on
// the desktop, frames sent over a connection of the presenter's own where the visual allows it,
// and the UI thread's wait on SDL's connection.
class X11Display final : public SdlDisplay {
 public:
  X11Display();

  double PixelsPerInch() override;
  TSize ShowWindow(SDL_Window* window, TSize client) override;
  std::unique_ptr<FramePresenter> OpenPresenter() override;
  int Socket() override;
  bool BeginWait() override;

 private:
  struct Frame {
    FrameExtents extents;
    bool published = false;  // by the window manager, so SDL knows it too
  };
  TSize SettleFrame(TSize client);
  Frame WaitForFrame();
  void MoveClientTo(TPoint wanted);
  std::optional<TPoint> WaitForMove(TPoint from);

  SDL_Window* window_ = nullptr;
  _XDisplay* connection_ = nullptr;  // SDL's
};
