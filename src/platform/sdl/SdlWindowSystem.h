#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <memory>

#include "DisplayChoice.h"
#include "FramePresenter.h"
#include "SdlDisplay.h"
#include "platform/Canvas.h"
#include "platform/UiThreadWake.h"
#include "platform/WindowSystem.h"

// The real window, through SDL2, on Wayland (and on the drivers a test asks for); what differs
// between them is display_'s.
// Constructed, used and destroyed on the UI thread; only FrameReady is called from the render
// thread. A presenter that has a display connection of its own shows a frame from the thread that
// drew it; otherwise the UI thread presents it, woken by wake_ in its wait on the
// display's socket (or, where no wake could be made and it waits in SDL's own wait, told by
// SDL_PushEvent).
class SdlWindowSystem final : public WindowSystem {
 public:
  // Starts SDL's video on `plan`. Throws PlatformError when there is no display to show a window
  // on.
  explicit SdlWindowSystem(const DisplayPlan& plan);
  ~SdlWindowSystem() override;
  SdlWindowSystem(const SdlWindowSystem&) = delete;
  SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

  int TextHeight() override;
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;
  void FrameReady(TCanvas& canvas) override;

 private:
  struct SdlVideo {
    explicit SdlVideo(const DisplayPlan& plan);
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
  };
  struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  };

  std::optional<WindowEvent> Translate(const SDL_Event& event);
  bool WaitOnDisplay(std::optional<Clock::time_point> until);
  enum class Woken { Nothing, Frame, Display };
  Woken WaitOnSocket(std::optional<Clock::time_point> until);
  void PumpDisplay();
  static bool AnyKeyHeld();

  SdlVideo video_;  // first in, last out
  std::unique_ptr<SdlDisplay> display_;
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  std::unique_ptr<FramePresenter> presenter_;  // destroyed before the window
  Uint32 frameEventType_ = 0;
  std::atomic<bool> framePending_{false};
  int displaySocket_ = -1;  // waited on directly (see WaitOnDisplay)
  // Whether the UI thread waits on displaySocket_ and wake_ (else in SDL's own wait); read by
  // the render thread. wake_ is set before the render thread starts and kept until it has ended.
  std::atomic<bool> ownWait_{false};
  std::unique_ptr<UiThreadWake> wake_;
  Clock::time_point lastPumped_{};
};
