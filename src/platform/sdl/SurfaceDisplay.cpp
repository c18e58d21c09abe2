#include "SurfaceDisplay.h"

#include <SDL2/SDL.h>

#include "SurfacePresenter.h"

TSize SurfaceDisplay::ShowWindow(SDL_Window* window, TSize client) {
  window_ = window;
  SDL_ShowWindow(window);
  SDL_SetWindowMinimumSize(window, client.Width, client.Height);
  SDL_SetWindowMaximumSize(window, client.Width, client.Height);
  return client;
}

std::unique_ptr<FramePresenter> SurfaceDisplay::OpenPresenter() {
  return std::make_unique<SurfacePresenter>(window_);
}
