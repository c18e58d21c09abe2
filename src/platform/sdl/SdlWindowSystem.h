#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <memory>

#include "platform/Canvas.h"
#include "platform/WindowSystem.h"

// The real window, through SDL2, on X11 or Wayland. Constructed, used and destroyed on the UI
// thread; only PostFrame is called from the render thread (SDL_PushEvent is thread-safe).
class SdlWindowSystem final : public WindowSystem {
 public:
  // Starts SDL's video. Throws PlatformError when there is no display to show a window on.
  SdlWindowSystem();
  ~SdlWindowSystem() override;
  SdlWindowSystem(const SdlWindowSystem&) = delete;
  SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

  int TextHeight() override;
  TSize OpenWindow(const WindowSpec& spec) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;
  void PostFrame() override;

 private:
  struct SdlVideo {
    SdlVideo();
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
  };
  struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  };

  std::optional<WindowEvent> Translate(const SDL_Event& event);
  bool IsX11() const;
  TSize SettleFrame(TSize client);

  SdlVideo video_;  // first in, last out
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  Uint32 frameEventType_ = 0;
  std::atomic<bool> framePending_{false};
  TCanvasChanges changes_;
};
