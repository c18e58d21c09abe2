#pragma once

#include <deque>

#include "WaylandHandles.h"
#include "WaylandToplevel.h"

struct libdecor;
struct libdecor_configuration;
struct libdecor_frame;
struct wl_display;
struct wl_surface;

void DestroyWayland(libdecor* context);
void DestroyWayland(libdecor_frame* frame);

// A toplevel decorated by libdecor, for compositors that draw no decorations (mutter, weston):
// its plugin draws a title bar with a close button alone. Where no plugin loads, libdecor shows
// the window undecorated. libdecor's own words (it prints where it finds no plugin, or one that
// does not load) are kept from stderr while it starts.
class LibdecorToplevel final : public WaylandToplevel {
 public:
  // Throws PlatformError when libdecor cannot start.
  LibdecorToplevel(wl_display* display, wl_surface* surface, const ToplevelRequest& wanted,
                   std::deque<WindowEvent>& events);
  ~LibdecorToplevel() override;

  bool Configured() const override { return configured_; }
  TSize FrameAround() const override;

 private:
  static void Configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data);
  static void Close(libdecor_frame* frame, void* data);
  static void Commit(libdecor_frame* frame, void* data);

  wl_surface* surface_;
  const TSize logical_;
  std::deque<WindowEvent>& events_;
  WaylandPtr<libdecor> context_;
  WaylandPtr<libdecor_frame> frame_;  // before the context
  bool configured_ = false;
  bool decorated_ = false;  // a plugin draws the frame
};
