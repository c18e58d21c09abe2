#pragma once

#include <SDL2/SDL.h>

#include <memory>

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The window's icon: a small starfield with its gray box. Empty if SDL cannot make a surface.
SurfacePtr MakeIcon();
