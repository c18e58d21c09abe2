#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FramePresenter.h"

struct SDL_Window;

// Copies what changed to SDL's window surface and shows that region. On the UI thread only.
class SurfacePresenter final : public FramePresenter {
 public:
  // Throws PlatformError when SDL has no surface for the window.
  explicit SurfacePresenter(SDL_Window* window);

  void Present(TCanvas& canvas, bool full) override;

 private:
  SDL_Window* window_;
  TCanvasChanges changes_;
  std::vector<std::uint32_t> row_;  // one row of the canvas on its way to the surface
};
