#pragma once

#include "platform/sdl/SdlDisplay.h"

struct wl_display;

// The window on a Wayland compositor: placed by the compositor, frames in shared-memory buffers
// of our own where they can be had, and the UI thread's wait on SDL's connection, bracketed as
// libwayland requires of a thread that reads the socket beside others.
class WaylandDisplay final : public SdlDisplay {
 public:
  // Wayland has no pixels-per-inch setting for us.
  double PixelsPerInch() override { return 96.0; }
  // SDL's Wayland driver loads EGL as it makes the window: Velmora's stand-in, which draws
  // nothing, in place of the system's GL driver.
  std::unique_ptr<WindowMaking> MakingWindow() override;
  TSize ShowWindow(SDL_Window* window, TSize client) override;
  std::unique_ptr<FramePresenter> OpenPresenter() override;
  int Socket() override;
  bool BeginWait() override;
  void EndWait() override;
  // SDL repeats held keys itself as it pumps, on Wayland.
  bool PumpsHeldKeys() const override { return true; }
  void EndIfConnectionLost() override;

 private:
  SDL_Window* window_ = nullptr;
  TSize client_;
  wl_display* connection_ = nullptr;  // SDL's
};
