#include "SurfaceDisplay.h"

#include <SDL2/SDL.h>

#include "SurfacePresenter.h"

void ShowFixedSize(SDL_Window* window, TSize client) {
  SDL_ShowWindow(window);
  // SDL 2.26 gives a fixed-size window no minimum and maximum size of its own, and drops them
  // when set before it is shown (on Wayland the toplevel is made in SDL_ShowWindow). Set here,
  // they reach a compositor before the first frame maps the window, which is when a tiling one
  // decides to float a window whose minimum and maximum sizes are equal.
  SDL_SetWindowMinimumSize(window, client.Width, client.Height);
  SDL_SetWindowMaximumSize(window, client.Width, client.Height);
}

TSize SurfaceDisplay::ShowWindow(SDL_Window* window, TSize client) {
  window_ = window;
  ShowFixedSize(window, client);
  return client;
}

std::unique_ptr<FramePresenter> SurfaceDisplay::OpenPresenter() {
  return std::make_unique<SurfacePresenter>(window_);
}
