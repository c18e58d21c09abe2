#pragma once

#include <deque>
#include <string>

#include "platform/Types.h"
#include "platform/WindowSystem.h"

// What the window's toplevel is asked to be: titled, of a fixed logical size, movable and closable
// and nothing else (no minimise, maximise, resize or fullscreen, as the dialog frame on X11 and
// Windows).
struct ToplevelRequest {
  std::string title;
  std::string appId;
  TSize logical;
};

// The window's xdg-shell toplevel and its decorations, one of two ways: the compositor's own
// (XdgToplevel, xdg-decoration) or libdecor's (LibdecorToplevel). Its close request and its later
// configures reach the window system as Close and Expose events. UI thread only.
class WaylandToplevel {
 public:
  virtual ~WaylandToplevel() = default;

  // Whether the compositor has configured the toplevel, so that the first buffer may show it.
  virtual bool Configured() const = 0;

  // What the client draws around the content, in logical pixels (libdecor's title bar): none
  // where the compositor draws the frame, or where there is none.
  virtual TSize FrameAround() const { return {}; }
};
