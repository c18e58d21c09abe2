#pragma once

#include "SdlDisplay.h"

// Shows the window as SDL makes it, fixed at its client size `client`: every display's last step.
void ShowFixedSize(SDL_Window* window, TSize client);

// A display that is neither X11 nor Wayland (one SDL_VIDEODRIVER names): SDL's own window surface
// and SDL's own wait.
class SurfaceDisplay final : public SdlDisplay {
 public:
  double PixelsPerInch() override { return 96.0; }
  TSize ShowWindow(SDL_Window* window, TSize client) override;
  std::unique_ptr<FramePresenter> OpenPresenter() override;

 private:
  SDL_Window* window_ = nullptr;
};
