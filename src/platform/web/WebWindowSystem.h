#pragma once

#include <memory>
#include <optional>

#include "EventRing.h"
#include "ShownBuffer.h"
#include "platform/WindowSystem.h"

// The window drawn by a web page (page/index.html and page/page.js): the page draws the frame and
// shows the canvas in a <canvas>; this side runs on the program's UI thread, a worker of its own,
// where waiting is allowed. The page's main thread never waits for it: it hands over key presses
// and the close request through an EventRing and takes frames from a ShownBuffer at each display
// frame, both in the memory the two share.
//
// Needs the page's Module.velmoraPixelRatio, velmoraOpen, velmoraHide and velmoraDetach.
class WebWindowSystem final : public WindowSystem {
 public:
  WebWindowSystem() = default;
  ~WebWindowSystem() override;
  WebWindowSystem(const WebWindowSystem&) = delete;
  WebWindowSystem& operator=(const WebWindowSystem&) = delete;

  int TextHeight() override;
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  void FrameReady(TCanvas& canvas) override;
  Clock::time_point Now() override;
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;

 private:
  std::optional<WindowEvent> Take();

  EventRing ring_;
  std::unique_ptr<ShownBuffer> shown_;
  bool opened_ = false;
};
