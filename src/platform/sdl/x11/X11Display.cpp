#include "X11Display.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "X11Presenter.h"
#include "X11Window.h"
#include "platform/sdl/SdlStart.h"
#include "platform/sdl/SurfaceDisplay.h"
#include "platform/sdl/SurfacePresenter.h"

namespace {
using Clock = std::chrono::steady_clock;

SDL_Rect DesktopBounds() {
  SDL_Rect desktop{0, 0, 0, 0};
  const int displays = SDL_GetNumVideoDisplays();
  for (int i = 0; i < displays; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (desktop.w == 0)
      desktop = bounds;
    else
      SDL_UnionRect(&desktop, &bounds, &desktop);
  }
  return desktop;
}
}  // namespace

void PrepareX11Start() {
  // The screen's true-colour visual rather than the DirectColor one SDL prefers for gamma
  // ramps, which Velmora never sets: with DirectColor the colours shown depend on a private
  // colormap being installed, and every frame costs both the program and the server more.
  setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  InstallX11ConnectionLossHandler();
  InstallX11RequestErrorHandler();
}

X11Display::X11Display() {
  // Without it SDL draws through OpenGL, recreating the window on the first present and costing
  // several times the CPU.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

double X11Display::PixelsPerInch() {
  return X11PixelsPerInch();
}

TSize X11Display::ShowWindow(SDL_Window* window, TSize client) {
  window_ = window;
  connection_ = X11DisplayOf(window);
  X11MakeFixedDialog(window);
  // Mapped here first, SDL's wait for the map (without a bound, on a request it never repeats)
  // has nothing to wait for; the start's deadline still ends the start if no map ever comes.
  X11ShowWindow(window, std::chrono::milliseconds(500), Clock::now() + kVideoStartTime);
  ShowFixedSize(window, client);
  return SettleFrame(client);
}

std::unique_ptr<FramePresenter> X11Display::OpenPresenter() {
  if (auto presenter = X11Presenter::Open(window_)) return presenter;
  return std::make_unique<SurfacePresenter>(window_);
}

int X11Display::Socket() {
  return connection_ ? X11ConnectionSocket(connection_) : -1;
}

bool X11Display::BeginWait() {
  return !connection_ || !X11EventsHeld(connection_);
}

// Learns how thick the window manager's frame is, waiting briefly, then centres the outer
// frame on the desktop. Returns the outer size.
TSize X11Display::SettleFrame(TSize client) {
  SDL_Window* window = window_;
  const Frame frame = X11WindowManagerRuns(window) ? WaitForFrame() : Frame{};
  const FrameExtents& extents = frame.extents;
  // The window manager may have given the client area another size than asked for.
  int width = client.Width, height = client.Height;
  SDL_GetWindowSize(window, &width, &height);
  const TSize outer{width + extents.Left + extents.Right, height + extents.Top + extents.Bottom};
  const SDL_Rect desktop = DesktopBounds();
  if (desktop.w > 0) {
    const TPoint wanted{desktop.x + (desktop.w - outer.Width) / 2 + extents.Left,
                        desktop.y + (desktop.h - outer.Height) / 2 + extents.Top};
    // Where the window manager publishes its frame, SDL moves the frame by it, as the
    // standards have it; elsewhere window managers read a move each their own way.
    if (frame.published)
      SDL_SetWindowPosition(window, wanted.X, wanted.Y);
    else
      MoveClientTo(wanted);
  }
  return outer;
}

// The frame as the window manager publishes it (_NET_FRAME_EXTENTS, which SDL reads) when it
// does, otherwise as the window tree shows it; zero when neither comes in time.
X11Display::Frame X11Display::WaitForFrame() {
  SDL_Window* window = window_;
  const bool published = X11WindowManagerPublishesFrameExtents(window);
  const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
  for (;;) {
    SDL_PumpEvents();
    int top = 0, left = 0, bottom = 0, right = 0;
    if (published && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
        (top | left | bottom | right) != 0)
      return {{left, right, top, bottom}, true};
    if (!published)
      if (const auto tree = X11FrameFromTree(window)) return {*tree, false};
    if (Clock::now() >= giveUp) return {X11FrameFromTree(window).value_or(FrameExtents{}), false};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Asks for the client area at `wanted` on the root window. Window managers without the frame
// extents read the position of a move differently (the frame's corner, the client's, less their
// border), so each of a few rounds asks again, off by what the last one missed by.
void X11Display::MoveClientTo(TPoint wanted) {
  SDL_Window* window = window_;
  auto at = X11ClientOrigin(window);
  TPoint request = wanted;
  for (int round = 0; round < 3 && at && *at != wanted; ++round) {
    SDL_SetWindowPosition(window, request.X, request.Y);
    const auto landed = WaitForMove(*at);
    if (!landed || *landed == *at) return;  // refused, or not yet: it stays where it is
    request = {request.X + wanted.X - landed->X, request.Y + wanted.Y - landed->Y};
    at = landed;
  }
}

// Where the client area is once it has left `from`, or after a bounded wait.
std::optional<TPoint> X11Display::WaitForMove(TPoint from) {
  const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
  for (;;) {
    SDL_PumpEvents();
    const auto at = X11ClientOrigin(window_);
    if (!at || *at != from || Clock::now() >= giveUp) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
