// The cost of showing the render thread's frames in a real window with GDI, one way at a time:
// SetPixelV for each changed pixel, or SetDIBitsToDevice of the rectangle around them. The real
// frame loop draws in its own thread while this one runs the window's messages, as in the
// program. Prints frames, the mean time spent presenting a frame, and the process's CPU time
// per frame (the display server's share is measured outside).
//
// Usage: gdi_present pixels|rectangle [seconds]   (default 5)
#include <windows.h>

#include <mmsystem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Canvas.h"
#include "platform/win32/GdiPresenter.h"
#include "starfield/RenderThread.h"
#include "uMain.h"

namespace {
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto seconds = [](FILETIME t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

// The window's device context is the presenter's, as in the program: the window's thread paints
// through it too.
GdiPresenter* painter = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && painter) {
    painter->Paint(window);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND OpenWindow(int width, int height, SIZE& outer) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = GdiPresenter::kClassStyle;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = L"GdiPresentBench";
  ::RegisterClassExW(&windowClass);
  RECT frame{0, 0, width, height};
  ::AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU, FALSE, 0);
  outer = {frame.right - frame.left, frame.bottom - frame.top};
  HWND window = ::CreateWindowExW(0, L"GdiPresentBench", L"gdi_present", WS_CAPTION | WS_SYSMENU,
                                  CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
  ::ShowWindow(window, SW_SHOW);
  return window;
}
}  // namespace

int main(int argc, char** argv) {
  const bool pixels = argc > 1 && std::strcmp(argv[1], "pixels") == 0;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  ::SetProcessDPIAware();
  ::timeBeginPeriod(1);

  GdiPresenter presenter(pixels ? GdiPresenter::Method::Pixels : GdiPresenter::Method::Rectangle);
  painter = &presenter;
  SIZE outer;
  HWND window = OpenWindow(586, 376, outer);
  if (!window) return 1;
  TCanvas canvas(586, 376);
  presenter.SetWindow(window);
  long frames = 0;
  std::chrono::steady_clock::duration presenting{};
  canvas.SetOnChanged([&] {
    const auto start = std::chrono::steady_clock::now();
    presenter.Present(canvas, false);
    presenting += std::chrono::steady_clock::now() - start;
    ++frames;
    MSG none;  // as the program does, so that Wine shows the frame
    ::PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
  });
  CenterX = outer.cx / 2.0;
  CenterY = outer.cy / 2.0;

  std::thread render([&] { RenderStarfield(canvas, outer.cx, outer.cy); });
  // Measured from the first frame on, past the start-up.
  while (!ThreadRunning) std::this_thread::yield();
  const double cpuBefore = ProcessCpuSeconds();
  long framesBefore = 0;
  {
    TCanvasLock lock(canvas);
    framesBefore = frames;
    presenting = {};
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  StopRequested = true;
  render.join();
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const long shown = frames - framesBefore;
  std::printf(
      "%s frames=%ld present_us=%.1f cpu_us_per_frame=%.1f\n", pixels ? "pixels" : "rectangle",
      shown,
      std::chrono::duration<double, std::micro>(presenting).count() / static_cast<double>(shown),
      cpu * 1e6 / static_cast<double>(shown));
  presenter.SetWindow(nullptr);
  ::DestroyWindow(window);
  ::timeEndPeriod(1);
  return 0;
}
