#pragma once

#include <windows.h>

#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include "GdiPresenter.h"
#include "Win32Handles.h"
#include "platform/WindowSystem.h"

// The real window on Windows: one window class, a fixed dialog frame, GDI for the pixels.
// Constructed, used and destroyed on the UI thread, whose message queue the window's messages
// arrive on; only FrameReady is also called from the render thread, which then draws the frame
// into the window itself, under the canvas lock, with the window's one device context.
class Win32WindowSystem final : public WindowSystem {
 public:
  // Throws PlatformError, with the system's words, when there is no desktop to show a window on.
  Win32WindowSystem();
  ~Win32WindowSystem() override;
  Win32WindowSystem(const Win32WindowSystem&) = delete;
  Win32WindowSystem& operator=(const Win32WindowSystem&) = delete;

  int TextHeight() override;
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  void FrameReady(TCanvas& canvas) override;
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;
  void SetModalTick(std::function<void()> tick) override { modalTick_ = std::move(tick); }

 private:
  // Before anything measures the screen: the process sees the real pixels-per-inch setting and
  // real pixels, whether or not its manifest says so (tests run without one).
  struct DpiAware {
    DpiAware();
  };
  // 1 ms scheduler ticks while it lives, so that Sleep(10) and a 1 ms timer mean what they say.
  struct TimerResolution {
    TimerResolution();
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;
    bool taken;
  };
  struct WindowClass {
    explicit WindowClass(HINSTANCE instance);
    ~WindowClass();
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    HINSTANCE instance;
    ATOM atom;
  };
  // Ctrl+C, Ctrl+Break and the closing of an attached console close the window.
  struct ConsoleCloses {
    explicit ConsoleCloses(HWND window);
    ~ConsoleCloses();
    ConsoleCloses(const ConsoleCloses&) = delete;
    ConsoleCloses& operator=(const ConsoleCloses&) = delete;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnKeyDown(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnPaint(HWND window);
  void OnClose();
  bool DispatchPending();

  DpiAware dpiAware_;
  TimerResolution resolution_;
  WindowClass class_;
  UniqueWindow window_;
  std::unique_ptr<ConsoleCloses> console_;
  GdiPresenter presenter_;
  std::deque<WindowEvent> events_;
  std::exception_ptr failure_;       // thrown inside the window procedure, for the loop to rethrow
  std::function<void()> modalTick_;  // fires the form's timers from the system's own loops
};
