#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/posix/ConnectionLost.h"

// What XCB hands over to be freed with free(): replies and events.
struct XcbFree {
  void operator()(void* data) const { std::free(data); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using UniqueConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// The reply to a request, or nothing when the server refused it (a window manager destroyed the
// frame asked about, say). A connection lost meanwhile ends the process (ReportConnectionLost).
template <typename Reply, typename Cookie>
XcbPtr<Reply> Ask(xcb_connection_t* connection,
                  Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                  Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  XcbPtr<Reply> answer(reply(connection, cookie, &error));
  std::free(error);
  if (!answer && xcb_connection_has_error(connection)) ReportConnectionLost();
  return answer;
}
