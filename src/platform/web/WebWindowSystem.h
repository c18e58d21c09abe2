#pragma once

#include <memory>
#include <optional>

#include "EventRing.h"
#include "PageScale.h"
#include "ShownBuffer.h"
#include "platform/WindowSystem.h"

// The window drawn by a web page (page/index.html and page/page.js): the page draws the frame and
// shows the canvas in a <canvas>; this side runs on the program's UI thread, a worker of its own,
// where waiting is allowed. The page's main thread never waits for it: it hands over key presses
// and the close request through an EventRing and takes frames from a ShownBuffer at each display
// frame, both in the memory the two share.
//
// The window's scale is chosen for the page's screen when the program asks for it, so that the
// window designed with a client area of `design` at `designTextHeight` fits the page.
//
// Needs the page's Module.velmoraScreen, velmoraOpen, velmoraHide and velmoraDetach.
class WebWindowSystem final : public WindowSystem {
 public:
  WebWindowSystem(TSize design, int designTextHeight)
      : design_(design), designTextHeight_(designTextHeight) {}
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
  PageScale Scale();

  TSize design_;
  int designTextHeight_;
  std::optional<PageScale> scale_;  // as chosen when the program asked
  EventRing ring_;
  std::unique_ptr<ShownBuffer> shown_;
  bool opened_ = false;
};
