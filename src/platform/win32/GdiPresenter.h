#pragma once

#include <windows.h>

#include <mutex>
#include <optional>

#include "Win32Handles.h"
#include "platform/Canvas.h"

// Shows the canvas in a window through GDI, sending only the pixels whose shown colour a frame
// changed. The window keeps one device context for its life (its class has kClassStyle): the
// presenter takes it once and draws with it from whichever thread holds the canvas lock, with
// no context asked for, reset and given back every frame. The window's own thread paints with
// that same context (BeginPaint returns it), so every use of it is under one lock of its own:
// one thread at a time.
class GdiPresenter {
 public:
  enum class Method {
    Pixels,     // SetPixelV for each changed pixel
    Rectangle,  // SetDIBitsToDevice of the rectangle around the changed pixels
  };

  // The class style of a window shown through a presenter: a device context of its own.
  static constexpr UINT kClassStyle = CS_OWNDC;

  explicit GdiPresenter(Method method = Method::Rectangle) : method_(method) {}

  // On the window's thread, before drawing starts and again (null) before the window goes:
  // takes the window's device context, or lets it go. Null: nothing is shown.
  void SetWindow(HWND window);

  // With the canvas locked. `full`: the whole client area.
  void Present(TCanvas& canvas, bool full);

  // On the window's thread, for WM_PAINT: BeginPaint (the system erases the invalid area with
  // the class brush) and EndPaint, with the context to itself.
  void Paint(HWND window);

 private:
  void PutRows(HDC dc, RECT area);

  Method method_;
  std::mutex dcInUse_;
  std::optional<WindowDC> dc_;  // under dcInUse_
  TCanvasChanges changes_;
  // What the window shows, as the 32-bit rows a DIB takes; kept up with every present, so that
  // a rectangle can be sent from it as it is.
  std::vector<std::uint32_t> shown_;
  int width_ = 0;
  bool behind_ = true;  // nothing sent yet
};
