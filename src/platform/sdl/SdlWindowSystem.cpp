#include "SdlWindowSystem.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "DisplayStart.h"
#include "SdlIcon.h"
#include "SdlKeys.h"
#include "SdlStart.h"
#include "platform/ScreenScale.h"

SdlWindowSystem::SdlVideo::SdlVideo(const DisplayPlan& plan) {
  StartVideo(plan);
}

SdlWindowSystem::SdlVideo::~SdlVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

SdlWindowSystem::SdlWindowSystem(const DisplayPlan& plan)
    : video_(plan), display_(ChooseDisplay()) {
  frameEventType_ = SDL_RegisterEvents(1);
  if (frameEventType_ == static_cast<Uint32>(-1))
    throw PlatformError("cannot register the frame event");
  SDL_StopTextInput();
}

SdlWindowSystem::~SdlWindowSystem() = default;

int SdlWindowSystem::TextHeight() {
  return FontTextHeight(display_->PixelsPerInch());
}

TSize SdlWindowSystem::OpenWindow(const WindowSpec& request) {
  // SDL waits for the compositor's first answer to a new Wayland window without a bound, and for
  // ever once the compositor has gone.
  static_assert(kVideoStartTime == std::chrono::seconds(10));
  const StartDeadline deadline("velmora: no answer from the display within 10 seconds\n");
  {
    const auto making = display_->MakingWindow();
    window_.reset(SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, request.client.Width,
                                   request.client.Height, SDL_WINDOW_HIDDEN));
  }
  if (!window_) throw PlatformError("cannot create the window");
  if (const auto icon = MakeIcon()) SDL_SetWindowIcon(window_.get(), icon.get());
  const TSize outer = display_->ShowWindow(window_.get(), request.client);
  presenter_ = display_->OpenPresenter();
  displaySocket_ = display_->Socket();
  if (displaySocket_ >= 0) {
    wake_ = UiThreadWake::Make();
    // Without a way to end the wait on the socket from elsewhere, SDL's own wait serves.
    if (!wake_) displaySocket_ = -1;
  }
  ownWait_ = displaySocket_ >= 0;
  return outer;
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
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
  const Woken woken = WaitOnSocket(until);
  if (woken == Woken::Nothing) return false;
  if (woken == Woken::Display) PumpDisplay();
  return true;
}

// The wait itself, the display readied for it throughout: Nothing when `until` came first,
// Frame when only a frame needs handing over, Display when SDL is to be pumped (something came
// on the socket, a signal, the time for upkeep or key repeat, or events the display held).
SdlWindowSystem::Woken SdlWindowSystem::WaitOnSocket(std::optional<Clock::time_point> until) {
  constexpr Clock::duration kUpkeep = std::chrono::seconds(1);
  constexpr Clock::duration kKeyRepeat = std::chrono::milliseconds(5);
  const WaitBracket bracket(*display_);
  if (!bracket.Ready()) return Woken::Display;
  for (;;) {
    const auto now = Clock::now();
    const Clock::duration pumpEvery =
        display_->PumpsHeldKeys() && AnyKeyHeld() ? kKeyRepeat : kUpkeep;
    const auto pumpBy = lastPumped_ + pumpEvery;
    if (now >= pumpBy) return Woken::Display;
    const bool frame = framePending_;
    if (!frame && until && now >= *until) return Woken::Nothing;
    const auto wake = frame ? now : until ? std::min(*until, pumpBy) : pumpBy;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd watched[] = {{displaySocket_, POLLIN, 0}, {wake_->Descriptor(), POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready == 0 && frame) return Woken::Frame;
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
      if (ready == 1 && !signalled) return Woken::Frame;
    }
    return Woken::Display;
  }
}

// Whether a key is down, which some displays' SDL repeats as it pumps.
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
      // A lost connection may arrive as a request to quit; it is a failure, not a close, and
      // ends the process there and then: this event can also come while the closing window
      // waits for the render thread, where a failure must not unwind.
      display_->EndIfConnectionLost();
      return WindowEvent{WindowEvent::Kind::Close};
    case SDL_WINDOWEVENT:
      if (presenter_) presenter_->WindowChanged();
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
