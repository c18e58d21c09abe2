/*
 * Gives Wayland client objects scoped ownership: WaylandPtr is a unique_ptr whose deleter passes
 * the pointer to the DestroyWayland overload for its type. Where an interface gained a release
 * request in a later version, the overload asks for the bound version first. Nothing here orders
 * the destruction of objects that depend on one another; their owners must.
 */
#pragma once

#include <wayland-client.h>

#include <memory>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// One owner for each Wayland object, destroyed by its interface's destroy request when its owner
// goes. The generated `*_destroy` functions are static, so each type gets a DestroyWayland of its
// own here (and, for the libraries' types, beside the class that owns one), found by argument.
struct WaylandDeleter {
  // The call depends on T, so its overload is looked up where the template is instantiated. That
  // lets overloads stand below or in other headers, provided they are in the type's own namespace.
  // unique_ptr skips the call for null.
  template <class T>
  void operator()(T* object) const {
    DestroyWayland(object);
  }
};

template <class T>
using WaylandPtr = std::unique_ptr<T, WaylandDeleter>;

// libwayland wants the other proxies destroyed before the disconnect, so the display's owner must
// outlive theirs.
inline void DestroyWayland(wl_display* display) {
  wl_display_disconnect(display);
}
inline void DestroyWayland(wl_registry* registry) {
  wl_registry_destroy(registry);
}
inline void DestroyWayland(wl_compositor* compositor) {
  wl_compositor_destroy(compositor);
}
inline void DestroyWayland(wl_shm* shm) {
  wl_shm_destroy(shm);
}
// wl_seat has its release request from version 5; a seat bound at 4 only has its client-side proxy
// freed.
inline void DestroyWayland(wl_seat* seat) {
  if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
    wl_seat_release(seat);
  else
    wl_seat_destroy(seat);
}
inline void DestroyWayland(wl_keyboard* keyboard) {
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
    wl_keyboard_release(keyboard);
  else
    wl_keyboard_destroy(keyboard);
}
inline void DestroyWayland(wl_output* output) {
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(output);
  else
    wl_output_destroy(output);
}
inline void DestroyWayland(wl_surface* surface) {
  wl_surface_destroy(surface);
}
inline void DestroyWayland(xdg_wm_base* shell) {
  xdg_wm_base_destroy(shell);
}
// xdg-shell wants the toplevel destroyed before its xdg_surface, and that before the xdg_wm_base.
inline void DestroyWayland(xdg_surface* surface) {
  xdg_surface_destroy(surface);
}
inline void DestroyWayland(xdg_toplevel* toplevel) {
  xdg_toplevel_destroy(toplevel);
}
inline void DestroyWayland(zxdg_decoration_manager_v1* manager) {
  zxdg_decoration_manager_v1_destroy(manager);
}
inline void DestroyWayland(zxdg_toplevel_decoration_v1* decoration) {
  zxdg_toplevel_decoration_v1_destroy(decoration);
}
inline void DestroyWayland(wp_fractional_scale_manager_v1* manager) {
  wp_fractional_scale_manager_v1_destroy(manager);
}
inline void DestroyWayland(wp_fractional_scale_v1* scale) {
  wp_fractional_scale_v1_destroy(scale);
}
inline void DestroyWayland(wp_viewporter* viewporter) {
  wp_viewporter_destroy(viewporter);
}
inline void DestroyWayland(wp_viewport* viewport) {
  wp_viewport_destroy(viewport);
}
inline void DestroyWayland(zxdg_output_manager_v1* manager) {
  zxdg_output_manager_v1_destroy(manager);
}
inline void DestroyWayland(zxdg_output_v1* output) {
  zxdg_output_v1_destroy(output);
}
