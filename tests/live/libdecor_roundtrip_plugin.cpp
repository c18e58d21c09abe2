// A libdecor plugin for the tests that asks the compositor something while it starts, as
// libdecor's GTK plugin does (one round trip in its constructor), and then leaves the window's
// decorations to the installed cairo plugin, named by VELMORA_CAIRO_PLUGIN at build time.
#include <dlfcn.h>
#include <wayland-client-core.h>

struct libdecor;
struct libdecor_plugin;

extern "C" wl_display* libdecor_get_wl_display(libdecor* context);

namespace {
// libdecor's plugin interface, version 1, whose header Debian does not ship.
using Constructor = libdecor_plugin* (*)(libdecor* context);
struct Priority {
  const char* desktop;
  int priority;
};
struct Description {
  int apiVersion;
  const char* description;
  int capabilities;
  const Priority* priorities;
  Constructor constructor;
};

libdecor_plugin* Construct(libdecor* context) {
  if (wl_display_roundtrip(libdecor_get_wl_display(context)) < 0) return nullptr;
  void* cairo = dlopen(VELMORA_CAIRO_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  const auto* description =
      cairo ? static_cast<const Description*>(dlsym(cairo, "libdecor_plugin_description"))
            : nullptr;
  return description ? description->constructor(context) : nullptr;
}

constexpr Priority kPriorities[] = {{nullptr, 100}};
}  // namespace

extern "C" __attribute__((visibility("default"))) const Description libdecor_plugin_description{
    1, "a round trip, then the cairo plugin", 1, kPriorities, &Construct};
