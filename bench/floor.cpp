// The floor Velmora's whole-program cost is compared with: the least SDL2 program that writes
// 1000 pixels a frame into the window surface and presents the whole surface, pausing 10 ms
// between frames. Runs until closed or signalled; prints its frame count on SIGUSR1 and on exit.
// With --at-origin the window opens at the desktop's top left instead of its centre, so that it
// can run beside a centred Velmora without covering it.
#include <SDL2/SDL.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {
volatile std::sig_atomic_t countAsked = 0;
void AskCount(int) {
  countAsked = 1;
}
}  // namespace

int main(int argc, char** argv) {
  const bool atOrigin = argc > 1 && std::strcmp(argv[1], "--at-origin") == 0;
  std::signal(SIGUSR1, AskCount);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = atOrigin ? SDL_CreateWindow("Floor", 0, 0, 586, 376, 0)
                                : SDL_CreateWindow("Floor", SDL_WINDOWPOS_CENTERED,
                                                   SDL_WINDOWPOS_CENTERED, 586, 376, 0);
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  if (!surface) {
    std::fprintf(stderr, "floor: %s\n", SDL_GetError());
    return 1;
  }
  std::mt19937 random(1);
  std::uniform_int_distribution<int> x(0, surface->w - 1), y(0, surface->h - 1);
  long frames = 0;
  for (bool running = true; running;) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) running = false;
    for (int i = 0; i < 1000; ++i) {
      auto* row = static_cast<std::uint8_t*>(surface->pixels) + y(random) * surface->pitch;
      reinterpret_cast<std::uint32_t*>(row)[x(random)] = (i & 1) ? 0xFFFFFF : 0;
    }
    SDL_UpdateWindowSurface(window);
    ++frames;
    if (countAsked) {
      countAsked = 0;
      std::printf("%ld\n", frames);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%ld\n", frames);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
