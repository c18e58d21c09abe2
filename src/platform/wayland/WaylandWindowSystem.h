#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "WaylandConnection.h"
#include "WaylandHandles.h"
#include "platform/WindowSystem.h"
#include "platform/posix/UiWake.h"

class WaylandFrames;
class WaylandKeyboard;
class WaylandToplevel;

// The real window on a Wayland compositor, with no toolkit between (see the file's opening note).
// Constructed, used and destroyed on the UI thread; only FrameReady is called from the render
// thread, and it only wakes the UI thread, which alone uses the display connection.
class WaylandWindowSystem final : public WindowSystem {
 public:
  // Connects to the compositor the environment names and learns what it offers and its scale.
  // Throws PlatformError, with one line for the user, when it cannot or the compositor does not
  // answer within kCompositorAnswerTime.
  WaylandWindowSystem();
  ~WaylandWindowSystem() override;
  WaylandWindowSystem(const WaylandWindowSystem&) = delete;
  WaylandWindowSystem& operator=(const WaylandWindowSystem&) = delete;

  int TextHeight() override;
  TSize FitClient(TSize scaled) override;
  TSize OpenWindow(const WindowSpec& request) override;
  void HideWindow() override;
  void Present(TCanvas& canvas, bool full) override;
  void FrameReady(TCanvas& canvas) override;
  Clock::time_point Now() override { return Clock::now(); }
  std::optional<WindowEvent> NextEvent(std::optional<Clock::time_point> until) override;

 private:
  struct Output {
    std::uint32_t name;
    WaylandPtr<wl_output> output;
    WaylandPtr<zxdg_output_v1> described;  // where the compositor has xdg-output
    int scale = 1;                         // wl_output's, a whole number
    TSize mode;                            // device pixels
    TSize logical;                         // from xdg-output: the mode over the real scale
  };

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void GlobalRemoved(void* data, wl_registry* registry, std::uint32_t name);
  static void Ping(void* data, xdg_wm_base* shell, std::uint32_t serial);
  static void OutputScale(void* data, wl_output* output, std::int32_t factor);
  static void OutputMode(void* data, wl_output* output, std::uint32_t flags, std::int32_t width,
                         std::int32_t height, std::int32_t refresh);
  static void LogicalSize(void* data, zxdg_output_v1* output, std::int32_t width,
                          std::int32_t height);

  int StartScale() const;
  void WaitAndDispatch(std::optional<Clock::time_point> until);
  void Dispatched();

  // The order below is the order of destruction, reversed: the window's objects before the
  // globals they came from, the connection last.
  UiWake wake_;
  WaylandDisplayPtr display_;
  WaylandPtr<wl_registry> registry_;
  WaylandPtr<wl_compositor> compositor_;
  WaylandPtr<wl_shm> shm_;
  WaylandPtr<xdg_wm_base> shell_;
  WaylandPtr<wl_seat> seat_;
  WaylandPtr<zxdg_decoration_manager_v1> decorations_;
  WaylandPtr<wp_fractional_scale_manager_v1> fractionalScales_;
  WaylandPtr<wp_viewporter> viewporter_;
  WaylandPtr<zxdg_output_manager_v1> outputDescriptions_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::uint32_t compositorVersion_ = 0;

  std::deque<WindowEvent> events_;  // read from the display, not yet handed over
  std::unique_ptr<WaylandKeyboard> keyboard_;
  WaylandPtr<wl_surface> surface_;
  WaylandPtr<wp_fractional_scale_v1> fractionalScale_;
  WaylandPtr<wp_viewport> viewport_;
  std::unique_ptr<WaylandFrames> frames_;
  std::unique_ptr<WaylandToplevel> toplevel_;
  bool fractional_ = false;  // the compositor shows any scale through a viewport
  int scale_ = 0;            // in 120ths, the window's, fixed once the text height is asked
  // Set by the render thread's FrameReady (and by a frame callback that lets held changes go),
  // taken by the UI thread.
  std::atomic<bool> framePending_{false};
};
