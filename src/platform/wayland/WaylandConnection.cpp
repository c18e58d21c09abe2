/*
 * Connects to the Wayland compositor and waits for its answers with a deadline.
 * ConnectToCompositor checks the environment for problems it can name, then lets libwayland
 * connect; libwayland reads the process's variables itself, so the environment passed in has to
 * match them. DispatchUntil is the one loop that reads events, and Roundtrip runs it until a sync
 * callback has fired. Failures leave as PlatformError.
 */
#include "WaylandConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>

#include "platform/WindowSystem.h"
#include "platform/posix/DeadlinePoll.h"
#include "platform/posix/QuotedName.h"

namespace {
// Keeps an unset variable apart from an empty one: WaylandSocketProblem takes a default name for
// the first and refuses the second.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Quiet(const char*, va_list) {}

// Whether WAYLAND_SOCKET names an open socket, read as libwayland reads it (a whole decimal
// number): otherwise it would speak the protocol into a pipe, a file or a terminal.
bool OpenSocket(const std::string& value) {
  // strtol reports overflow only through errno, so that is cleared first. The end pointer rules
  // out text without digits and trailing characters, as in "7x"; the upper bound keeps the cast to
  // int exact.
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value.c_str(), &end, 10);
  struct stat status {};
  return errno == 0 && end != value.c_str() && *end == '\0' && fd >= 0 && fd <= 0x7fffffff &&
         fstat(static_cast<int>(fd), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Sets the flag and destroys the callback together, so a set flag tells Roundtrip that the
// callback is already gone.
void CallbackDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
}  // namespace

WaylandEnvironment WaylandEnvironment::FromProcess() {
  return {Variable("WAYLAND_SOCKET"), Variable("WAYLAND_DISPLAY"), Variable("XDG_RUNTIME_DIR")};
}

std::string WaylandSocketProblem(const WaylandEnvironment& environment) {
  if (environment.socket) return {};  // see OpenSocket
  if (environment.display && environment.display->empty()) return "WAYLAND_DISPLAY is empty";
  const std::string name = environment.display.value_or("wayland-0");
  // The name has a first character here, as an empty WAYLAND_DISPLAY has returned above.
  const bool absolute = name.front() == '/';
  const auto& runtime = environment.runtimeDir;
  if (!absolute && (!runtime || runtime->empty())) return "XDG_RUNTIME_DIR is not set";
  if (!absolute && runtime->front() != '/') return "XDG_RUNTIME_DIR is not an absolute path";
  // One more for the slash, and below one for the closing null: "/run/user/1000" and "wayland-0"
  // make 14 + 1 + 9 = 24, so 25 bytes are needed.
  const std::size_t length = absolute ? name.size() : runtime->size() + 1 + name.size();
  if (length + 1 > sizeof(sockaddr_un::sun_path)) return "its socket path is too long";
  return {};
}

WaylandDisplayPtr ConnectToCompositor(const WaylandEnvironment& environment) {
  // libwayland's words (connection failures, protocol errors) go nowhere; the program says what
  // they mean in its own line.
  wl_log_set_handler_client(&Quiet);
  const std::string what =
      environment.socket ? std::string("cannot use the Wayland connection WAYLAND_SOCKET names")
                         : "cannot connect to Wayland display " +
                               QuotedName(environment.display.value_or("wayland-0"));
  if (const std::string problem = WaylandSocketProblem(environment); !problem.empty())
    throw PlatformError(what + ": " + problem);
  if (environment.socket && !OpenSocket(*environment.socket))
    throw PlatformError(what + ": it is no open socket");
  WaylandDisplayPtr display(wl_display_connect(nullptr));
  if (!display) throw PlatformError(what);
  return display;
}

void DispatchUntil(wl_display* display, const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point until, const std::string& silent) {
  const auto lost = [] { return PlatformError("lost the connection to the display"); };
  while (!done()) {
    // Preparing fails while events are still queued, so they are dispatched first. Once it
    // succeeds, this thread has announced a read, and every way on must either read or cancel.
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) throw lost();
    // The dispatching above may have brought the awaited event; polling now could wait for one
    // that never comes.
    if (done()) {
      wl_display_cancel_read(display);
      return;
    }
    const int flushed = wl_display_flush(display);
    // EAGAIN means that the socket is full, not lost; the unsent rest stays buffered for a later
    // flush.
    if (flushed < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      throw lost();
    }
    pollfd watched[] = {{wl_display_get_fd(display), POLLIN, 0}};
    const int ready = PollUntil(watched, until);
    if (ready > 0) {
      // Reading uses up the announced read even when it fails, so nothing is cancelled on this
      // path.
      if (wl_display_read_events(display) < 0) throw lost();
    } else {
      wl_display_cancel_read(display);
      // Zero means that the deadline passed. An interrupted poll goes round again with the same
      // deadline.
      if (ready == 0) throw PlatformError(silent);
      if (errno != EINTR) throw lost();
    }
    if (wl_display_dispatch_pending(display) < 0) throw lost();
  }
}

void Roundtrip(wl_display* display, std::chrono::steady_clock::time_point until,
               const std::string& silent) {
  bool answered = false;
  static const wl_callback_listener listener{&CallbackDone};
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &listener, &answered);
  try {
    DispatchUntil(
        display, [&answered] { return answered; }, until, silent);
  } catch (...) {
    // The listener points at a local variable, so an unanswered callback must not outlive this
    // call. One that was answered has been destroyed by CallbackDone.
    if (!answered) wl_callback_destroy(callback);
    throw;
  }
}
