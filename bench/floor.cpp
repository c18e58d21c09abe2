// The floor Velmora's whole-program cost is compared with: the least SDL2 program that writes
// 1000 pixels a frame into the window surface and presents the whole surface, pausing 10 ms
// between frames. Runs until closed or signalled; prints its frame count on SIGUSR1 and on exit.
// With --at X Y the window opens there instead of at the desktop's centre, so that it can run
// beside a centred Velmora without covering it.
#include <SDL2/SDL.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  const bool placed = argc > 3 && std::strcmp(argv[1], "--at") == 0;
  const int left = placed ? std::atoi(argv[2]) : SDL_WINDOWPOS_CENTERED;
  const int top = placed ? std::atoi(argv[3]) : SDL_WINDOWPOS_CENTERED;
  std::signal(SIGUSR1, AskCount);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("Floor", left, top, 586, 376, 0);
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
