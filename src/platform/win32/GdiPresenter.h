#pragma once

#include <windows.h>

#include "platform/Canvas.h"

// Shows the canvas in a window through GDI, sending only the pixels whose shown colour a frame
// changed. Used by whichever thread holds the canvas lock, each time with a device context of
// its own, so that no context is ever shared between threads.
class GdiPresenter {
 public:
  enum class Method {
    Pixels,     // SetPixelV for each changed pixel
    Rectangle,  // SetDIBitsToDevice of the rectangle around the changed pixels
  };

  explicit GdiPresenter(Method method = Method::Rectangle) : method_(method) {}

  // Set on the UI thread before drawing starts; null: nothing is shown.
  void SetWindow(HWND window) { window_ = window; }

  // With the canvas locked. `full`: the whole client area.
  void Present(TCanvas& canvas, bool full);

 private:
  void PutRows(HDC dc, RECT area);

  Method method_;
  HWND window_ = nullptr;
  TCanvasChanges changes_;
  // What the window shows, as the 32-bit rows a DIB takes; kept up with every present, so that
  // a rectangle can be sent from it as it is.
  std::vector<std::uint32_t> shown_;
  int width_ = 0;
  bool behind_ = true;  // nothing sent yet
};
