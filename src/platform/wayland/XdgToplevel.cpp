/*
 * Gives a surface the role of a desktop window and asks the compositor to draw its frame. The
 * constructor sends the requests and commits; the answers come back later through static
 * callbacks, run when the display's events are dispatched, with the object as their data. Close
 * requests and repaints go into the caller's queue, which must outlive this object.
 */
#include "XdgToplevel.h"

XdgToplevel::XdgToplevel(xdg_wm_base* shell, zxdg_decoration_manager_v1* decorations,
                         wl_surface* surface, const ToplevelRequest& wanted,
                         std::deque<WindowEvent>& events)
    : events_(events),
      surface_(xdg_wm_base_get_xdg_surface(shell, surface)),
      toplevel_(xdg_surface_get_toplevel(surface_.get())) {
  // libwayland keeps the pointer to a listener, not a copy, so these tables are static.
  static const xdg_surface_listener surfaceListener{&SurfaceConfigure};
  xdg_surface_add_listener(surface_.get(), &surfaceListener, this);
  static const xdg_toplevel_listener toplevelListener{
      &ToplevelConfigure, &ToplevelClose, [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
      [](void*, xdg_toplevel*, wl_array*) {}};
  xdg_toplevel_add_listener(toplevel_.get(), &toplevelListener, this);
  xdg_toplevel_set_title(toplevel_.get(), wanted.title.c_str());
  xdg_toplevel_set_app_id(toplevel_.get(), wanted.appId.c_str());
  // Equal from the first commit: a tiling compositor then floats the window at its size.
  xdg_toplevel_set_min_size(toplevel_.get(), wanted.logical.Width, wanted.logical.Height);
  xdg_toplevel_set_max_size(toplevel_.get(), wanted.logical.Width, wanted.logical.Height);
  if (decorations) {
    decoration_.reset(
        zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, toplevel_.get()));
    static const zxdg_toplevel_decoration_v1_listener decorationListener{&DecorationConfigure};
    zxdg_toplevel_decoration_v1_add_listener(decoration_.get(), &decorationListener, this);
    zxdg_toplevel_decoration_v1_set_mode(decoration_.get(),
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  // Last, so that the compositor knows all of the above when it sends the first configure.
  wl_surface_commit(surface);
}

// Innermost first: destroying an xdg_surface before its toplevel is a protocol error, which ends
// the connection.
XdgToplevel::~XdgToplevel() {
  decoration_.reset();
  toplevel_.reset();
  surface_.reset();
}

void XdgToplevel::SurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* self = static_cast<XdgToplevel*>(data);
  xdg_surface_ack_configure(surface, serial);
  // A later configure (focus, state) goes with the next commit: the whole frame again.
  if (self->configured_) self->events_.push_back(WindowEvent{WindowEvent::Kind::Expose});
  // The first configure queues no event; it only turns Configured() true.
  self->configured_ = true;
}

void XdgToplevel::ToplevelClose(void* data, xdg_toplevel*) {
  static_cast<XdgToplevel*>(data)->events_.push_back(WindowEvent{WindowEvent::Kind::Close});
}
