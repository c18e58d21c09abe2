#include "WaylandDisplay.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <wayland-client-core.h>

#include "WaylandNoGl.h"
#include "WaylandPresenter.h"
#include "platform/ConnectionLost.h"
#include "platform/sdl/SurfaceDisplay.h"
#include "platform/sdl/SurfacePresenter.h"

namespace {
// The window's connection to its compositor; null off Wayland.
wl_display* WaylandDisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_WAYLAND)
    return nullptr;
  return info.info.wl.display;
}
}  // namespace

std::unique_ptr<WindowMaking> WaylandDisplay::MakingWindow() {
  return std::make_unique<WaylandNoGl>(true, EglStandInBeside(ProgramPath()));
}

TSize WaylandDisplay::ShowWindow(SDL_Window* window, TSize client) {
  window_ = window;
  client_ = client;
  connection_ = WaylandDisplayOf(window);
  ShowFixedSize(window, client);
  // No frame extents: placement and decorations are the compositor's, or libdecor's inside SDL.
  return client;
}

std::unique_ptr<FramePresenter> WaylandDisplay::OpenPresenter() {
  if (auto presenter = WaylandPresenter::Open(window_, client_.Width, client_.Height))
    return presenter;
  return std::make_unique<SurfacePresenter>(window_);
}

int WaylandDisplay::Socket() {
  return connection_ ? wl_display_get_fd(connection_) : -1;
}

// Events already read (by a pump that did not dispatch them all, or by the Wayland presenter)
// would wait unseen behind a poll of the socket, which is made with a read announced.
bool WaylandDisplay::BeginWait() {
  if (!connection_) return true;
  if (wl_display_prepare_read(connection_) != 0) return false;
  wl_display_flush(connection_);
  return true;
}

// SDL reads the socket itself as it pumps.
void WaylandDisplay::EndWait() {
  if (connection_) wl_display_cancel_read(connection_);
}

// SDL reports a lost compositor only as a request to quit; it is a failure, not a close.
void WaylandDisplay::EndIfConnectionLost() {
  if (connection_ && wl_display_get_error(connection_) != 0) ReportConnectionLost();
}
