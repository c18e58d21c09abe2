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
  void PutRows(HDC dc, const TCanvas& canvas, RECT area);

  Method method_;
  HWND window_ = nullptr;
  TCanvasChanges changes_;
};
