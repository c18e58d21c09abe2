#include "SdlWindowSystem.h"

#include <poll.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "DisplayChoice.h"
#include "SdlIcon.h"
#include "SdlKeys.h"
#include "SdlWayland.h"
#include "SdlX11.h"
#include "SurfacePresenter.h"
#include "WaylandNoGl.h"
#include "WaylandPresenter.h"
#include "X11Presenter.h"
#include "platform/ScreenScale.h"

namespace {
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

SdlWindowSystem::SdlVideo::SdlVideo() {
  // The class names a desktop entry matches the window by (a user's own usable choice stands),
  // and nothing in the environment that would crash SDL's libraries.
  PrepareSdlEnvironment();
  // The screen's true-colour visual rather than the DirectColor one SDL prefers for gamma
  // ramps, which Velmora never sets: with DirectColor the colours shown depend on a private
  // colormap being installed, and every frame costs both the program and the server more.
  setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  SDL_SetHint(SDL_HINT_APP_NAME, "Velmora");
  // Before SDL opens its display connection: the server can go away during start-up too.
  InstallX11ConnectionLossHandler();
  InstallX11RequestErrorHandler();
  StartSdlVideo(
      PlanDisplays(DisplayEnvironment::FromProcess(), ProbeX11Display, ProbeWaylandDisplay));
}

SdlWindowSystem::SdlVideo::~SdlVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

SdlWindowSystem::SdlWindowSystem() {
  // X11 only: without it SDL draws through OpenGL, recreating the window on the first present
  // and costing several times the CPU; Wayland has no plain framebuffer path and needs it unset.
  if (IsX11()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  frameEventType_ = SDL_RegisterEvents(1);
  if (frameEventType_ == static_cast<Uint32>(-1))
    throw PlatformError("cannot register the frame event");
  SDL_StopTextInput();
}

SdlWindowSystem::~SdlWindowSystem() = default;

bool SdlWindowSystem::IsX11() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

// The desktop's pixels-per-inch setting; Wayland has no such setting for us: 96 there.
int SdlWindowSystem::TextHeight() {
  return FontTextHeight(IsX11() ? X11PixelsPerInch() : 96.0);
}

TSize SdlWindowSystem::OpenWindow(const WindowSpec& request) {
  // SDL waits for the compositor's first answer to a new Wayland window without a bound, and for
  // ever once the compositor has gone.
  static_assert(kVideoStartTime == std::chrono::seconds(10));
  const StartDeadline deadline("velmora: no answer from the display within 10 seconds\n");
  {
    // Only while SDL makes the window, which is when its Wayland driver loads EGL.
    const char* driver = SDL_GetCurrentVideoDriver();
    const WaylandNoGl noGl(driver && std::strcmp(driver, "wayland") == 0,
                           EglStandInBeside(ProgramPath()));
    window_.reset(SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, request.client.Width,
                                   request.client.Height, SDL_WINDOW_HIDDEN));
  }
  if (!window_) throw PlatformError("cannot create the window");
  if (const auto icon = MakeIcon()) SDL_SetWindowIcon(window_.get(), icon.get());
  X11MakeFixedDialog(window_.get());
  // Mapped here first, SDL's wait for the map (without a bound, on a request it never repeats)
  // has nothing to wait for; the deadline above still ends the start if no map ever comes.
  X11ShowWindow(window_.get(), std::chrono::milliseconds(500), Clock::now() + kVideoStartTime);
  SDL_ShowWindow(window_.get());
  // Wayland: SDL 2.26 gives a fixed-size toplevel no minimum and maximum size of its own, and
  // drops them when set before the toplevel exists (it is made in SDL_ShowWindow). Set here,
  // they reach the compositor before the first frame maps the window, which is when a tiling
  // compositor decides to float a window whose minimum and maximum sizes are equal.
  SDL_SetWindowMinimumSize(window_.get(), request.client.Width, request.client.Height);
  SDL_SetWindowMaximumSize(window_.get(), request.client.Width, request.client.Height);
  const TSize outer = SettleFrame(request.client);
  presenter_ = X11Presenter::Open(window_.get());
  if (!presenter_)
    presenter_ = WaylandPresenter::Open(window_.get(), request.client.Width, request.client.Height);
  if (!presenter_) presenter_ = std::make_unique<SurfacePresenter>(window_.get());
  wayland_ = WaylandDisplayOf(window_.get());
  displaySocket_ = wayland_ ? wl_display_get_fd(wayland_) : X11ConnectionSocket(window_.get());
  if (displaySocket_ >= 0) {
    wake_ = UiThreadWake::Make();
    // Without a way to end the wait on the socket from elsewhere, SDL's own wait serves.
    if (!wake_) displaySocket_ = -1;
  }
  ownWait_ = displaySocket_ >= 0;
  return outer;
}

// Learns how thick the window manager's frame is, waiting briefly, then centres the outer
// frame on the desktop. Returns the outer size.
TSize SdlWindowSystem::SettleFrame(TSize client) {
  if (!IsX11()) return client;  // Wayland: no frame extents, placement is the compositor's
  SDL_Window* window = window_.get();
  const Frame frame = X11WindowManagerRuns(window) ? WaitForFrame() : Frame{};
  const X11FrameExtents& extents = frame.extents;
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
SdlWindowSystem::Frame SdlWindowSystem::WaitForFrame() {
  SDL_Window* window = window_.get();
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
    if (Clock::now() >= giveUp)
      return {X11FrameFromTree(window).value_or(X11FrameExtents{}), false};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Asks for the client area at `wanted` on the root window. Window managers without the frame
// extents read the position of a move differently (the frame's corner, the client's, less their
// border), so each of a few rounds asks again, off by what the last one missed by.
void SdlWindowSystem::MoveClientTo(TPoint wanted) {
  SDL_Window* window = window_.get();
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
std::optional<TPoint> SdlWindowSystem::WaitForMove(TPoint from) {
  const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
  for (;;) {
    SDL_PumpEvents();
    const auto at = X11ClientOrigin(window_.get());
    if (!at || *at != from || Clock::now() >= giveUp) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void SdlWindowSystem::HideWindow() {
  if (window_) SDL_HideWindow(window_.get());
}

void SdlWindowSystem::Present(TCanvas& canvas, bool full) {
  if (presenter_) presenter_->Present(canvas, full);
}

void SdlWindowSystem::FrameReady(TCanvas& canvas) {
  if (presenter_ && presenter_->FromAnyThread()) {
    presenter_->Present(canvas, false);
    return;
  }
  if (framePending_.exchange(true)) return;
  // The UI thread's own wait sees the flag once woken; no SDL call on this thread.
  if (ownWait_) {
    wake_->Wake();
    return;
  }
  // Only where the UI thread waits in SDL's own wait, which SDL wakes for the event.
  SDL_Event event{};
  event.type = frameEventType_;
  if (SDL_PushEvent(&event) != 1) framePending_ = false;
}

std::optional<WindowEvent> SdlWindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  for (;;) {
    SDL_Event event;
    int got = 0;
    if (ownWait_) {
      if (!WaitOnDisplay(until)) return std::nullopt;
      // Not SDL_PollEvent: that pumps only once its last round of events has been taken to the
      // end, so a wake that came after an event was handed over would go unread.
      got = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      if (got <= 0) {
        if (framePending_.exchange(false)) return WindowEvent{WindowEvent::Kind::Frame};
        continue;
      }
    } else {
      // A frame flagged just as the own wait gave way is taken here, and the wait is bounded so
      // that one flagged meanwhile is too.
      if (framePending_.exchange(false)) return WindowEvent{WindowEvent::Kind::Frame};
      const auto now = Clock::now();
      constexpr auto kFrameCheck = std::chrono::milliseconds(100);
      const auto wake = std::min(until.value_or(Clock::time_point::max()), now + kFrameCheck);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      got = left.count() <= 0 ? SDL_PollEvent(&event)
                              : SDL_WaitEventTimeout(&event, static_cast<int>(left.count()));
      if (!got) {
        if (until && Clock::now() >= *until) return std::nullopt;
        continue;
      }
    }
    if (auto translated = Translate(event)) return translated;
  }
}

// Every event arrives on the display connection; what else must end the wait (a frame drawn on
// another thread, a terminating signal on any thread) comes through wake_. SDL's own wait reads
// the X socket a dozen times at every wake, the timers' ticks included, which made the idle UI
// thread cost more than all its other work; on Wayland SDL wakes its wait for a frame with a
// round trip to the compositor, sent from the thread that drew it. So while SDL, Xlib and
// libwayland hold no event, the socket and wake_ are waited on here, and SDL is pumped only once
// something came from the display or a signal, at least every 5 ms while a key is held (SDL
// repeats keys itself on Wayland, as it pumps), and once a second for its own upkeep (keeping
// the screen saver off). A frame alone is handed over without a pump.
// True once SDL's queue or the frame flag may hold an event; false: `until` came first, with
// nothing to hand over.
bool SdlWindowSystem::WaitOnDisplay(std::optional<Clock::time_point> until) {
  constexpr Clock::duration kUpkeep = std::chrono::seconds(1);
  constexpr Clock::duration kKeyRepeat = std::chrono::milliseconds(5);
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
  if (X11EventsHeld(window_.get())) {
    PumpDisplay();
    return true;
  }
  // libwayland: events already read (by a pump that did not dispatch them all, or by the
  // Wayland presenter) would wait unseen behind the poll, which is made with a read announced.
  const bool reading = wayland_ && wl_display_prepare_read(wayland_) == 0;
  if (wayland_ && !reading) {
    PumpDisplay();
    return true;
  }
  if (wayland_) wl_display_flush(wayland_);
  bool waited = true, pump = true;
  for (;;) {
    const auto now = Clock::now();
    const Clock::duration pumpEvery = wayland_ && AnyKeyHeld() ? kKeyRepeat : kUpkeep;
    const auto pumpBy = lastPumped_ + pumpEvery;
    if (now >= pumpBy) break;
    const bool frame = framePending_;
    if (!frame && until && now >= *until) {
      waited = false;
      break;
    }
    const auto wake = frame ? now : until ? std::min(*until, pumpBy) : pumpBy;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd watched[] = {{displaySocket_, POLLIN, 0}, {wake_->Descriptor(), POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready == 0 && frame) {
      pump = false;
      break;
    }
    if (ready == 0) continue;
    if (ready < 0 ? errno != EINTR : (watched[0].revents & POLLNVAL) != 0) {
      // A socket poll cannot watch: SDL's own wait takes over.
      displaySocket_ = -1;
      ownWait_ = false;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      wake_->Drain();
      // SDL posts the quit a signal asked for as it pumps; a frame needs no pump.
      const bool signalled = wake_->TakeSignal();
      if (ready == 1 && !signalled) pump = false;
    }
    break;
  }
  // SDL reads the socket itself as it pumps.
  if (reading) wl_display_cancel_read(wayland_);
  if (!waited) return false;
  if (pump) PumpDisplay();
  return true;
}

// Whether a key is down: SDL then repeats it as it pumps, on Wayland.
bool SdlWindowSystem::AnyKeyHeld() {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  return std::any_of(keys, keys + count, [](Uint8 down) { return down != 0; });
}

// Has SDL read what came and post its events, a quit request after a signal among them.
void SdlWindowSystem::PumpDisplay() {
  SDL_PumpEvents();
  lastPumped_ = Clock::now();
}

std::optional<WindowEvent> SdlWindowSystem::Translate(const SDL_Event& event) {
  // Unless the flag was taken already, with the frame.
  if (event.type == frameEventType_)
    return framePending_.exchange(false) ? std::optional{WindowEvent{WindowEvent::Kind::Frame}}
                                         : std::nullopt;
  switch (event.type) {
    case SDL_QUIT:
      // On Wayland a lost compositor arrives as a request to quit; it is a failure, not a close.
      // Ended here as on X11: this event can also come while the closing window waits for the
      // render thread, where a failure must not unwind.
      if (WaylandConnectionFailed(window_.get())) ReportConnectionLost();
      return WindowEvent{WindowEvent::Kind::Close};
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) return WindowEvent{WindowEvent::Kind::Close};
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED)
        return WindowEvent{WindowEvent::Kind::Expose};
      return std::nullopt;
    case SDL_KEYDOWN:
      return WindowEvent{WindowEvent::Kind::Key, VirtualKeyFromSdl(event.key.keysym.sym),
                         ShiftStateFromSdl(event.key.keysym.mod)};
    default: return std::nullopt;
  }
}
