#pragma once

#include <cstdint>
#include <deque>

#include "WaylandHandles.h"
#include "WaylandToplevel.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// A toplevel through xdg-shell alone, for compositors that offer xdg-decoration: asked to be drawn
// with the compositor's own frame (KWin and sway draw it). A compositor may answer client-side all
// the same (cage does); the window then shows without decorations rather than being made anew for
// libdecor, as a kiosk compositor has no use for a title bar. Used undecorated also where neither
// the compositor nor libdecor can decorate.
class XdgToplevel final : public WaylandToplevel {
 public:
  // `decorations` may be null. The surface is committed, without a buffer, to be configured.
  XdgToplevel(xdg_wm_base* shell, zxdg_decoration_manager_v1* decorations, wl_surface* surface,
              const ToplevelRequest& wanted, std::deque<WindowEvent>& events);
  ~XdgToplevel() override;

  bool Configured() const override { return configured_; }

 private:
  static void SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial);
  static void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
  static void ToplevelClose(void* data, xdg_toplevel* toplevel);
  static void DecorationConfigure(void*, zxdg_toplevel_decoration_v1*, std::uint32_t) {}

  std::deque<WindowEvent>& events_;
  WaylandPtr<xdg_surface> surface_;
  WaylandPtr<xdg_toplevel> toplevel_;
  WaylandPtr<zxdg_toplevel_decoration_v1> decoration_;
  bool configured_ = false;
};
