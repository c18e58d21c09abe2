// A reference beside the floor: the least Xlib program that sends only changed pixels, as point
// requests. Each frame it erases the 500 points it drew last and draws 500 new ones (1000 points
// a frame, in two requests with a graphics context per colour), flushes and pauses 10 ms. Runs
// until closed or signalled; prints its frame count on SIGUSR1 and on exit. --at X Y places it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {
volatile std::sig_atomic_t countAsked = 0;
volatile std::sig_atomic_t stopAsked = 0;
void AskCount(int) {
  countAsked = 1;
}
void AskStop(int) {
  stopAsked = 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGUSR1, AskCount);
  std::signal(SIGTERM, AskStop);
  const bool placed = argc > 3 && std::strcmp(argv[1], "--at") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xlib_points: cannot open the display\n");
    return 1;
  }
  const int width = 586, height = 376;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), placed ? std::atoi(argv[2]) : 0,
                          placed ? std::atoi(argv[3]) : 0, width, height, 0, 0, 0);
  XStoreName(display, window, "Points");
  XSizeHints hints{};
  hints.flags = USPosition;
  XSetWMNormalHints(display, window, &hints);
  XMapWindow(display, window);
  XGCValues values{};
  values.graphics_exposures = False;
  values.foreground = 0x000000;
  GC black = XCreateGC(display, window, GCForeground | GCGraphicsExposures, &values);
  values.foreground = 0xFFFFFF;
  GC white = XCreateGC(display, window, GCForeground | GCGraphicsExposures, &values);

  std::mt19937 random(1);
  std::uniform_int_distribution<short> x(0, width - 1), y(0, height - 1);
  std::array<XPoint, 500> drawn{}, erased{};
  long frames = 0;
  while (!stopAsked) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    erased = drawn;
    for (XPoint& point : drawn) point = {x(random), y(random)};
    XDrawPoints(display, window, black, erased.data(), erased.size(), CoordModeOrigin);
    XDrawPoints(display, window, white, drawn.data(), drawn.size(), CoordModeOrigin);
    XFlush(display);
    ++frames;
    if (countAsked) {
      countAsked = 0;
      std::printf("%ld\n", frames);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%ld\n", frames);
  XCloseDisplay(display);
  return 0;
}
