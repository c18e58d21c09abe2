#include "WaylandProbe.h"

#include <libdecor.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ChildProbe.h"

namespace {
// In a child of AskChild: 'Q' when libdecor starts with a plugin and says nothing.
char TryLibdecor(int said) {
  if (said < 0) return 'N';
  // On the compositor SDL is about to use, as SDL starts it: a plugin may ask the compositor
  // things while it starts (libdecor's GTK plugin makes a round trip), and only a compositor
  // answers. A connection handed down in WAYLAND_SOCKET is the program's one and only, and no
  // child may speak on it; there the trial has a connection with nothing behind it, on which a
  // plugin can only queue its requests.
  const bool handedDown = std::getenv("WAYLAND_SOCKET") != nullptr;
  wl_display* display = nullptr;
  if (handedDown) {
    unsetenv("WAYLAND_SOCKET");
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 'N';
    display = wl_display_connect_to_fd(ends[0]);
  } else {
    display = wl_display_connect(nullptr);
  }
  if (!display) return 'N';
  // Its errors come with the compositor's answers, to this handler rather than to stderr.
  static libdecor_interface handlers{};
  handlers.error = [](libdecor*, libdecor_error, const char*) {};
  if (!libdecor_new(display, &handlers)) return 'N';
  // SDL reads the compositor's first answers right after, and the plugin's handlers run then.
  if (!handedDown && wl_display_roundtrip(display) < 0) return 'N';
  // Silence means a plugin: libdecor always says when it has none.
  struct stat status {};
  return fstat(said, &status) == 0 && status.st_size == 0 ? 'Q' : 'N';
}
}  // namespace

WaylandAnswer ProbeWaylandDisplay() {
  // In a child process, as for X11: a compositor that never answers would hold start-up, and
  // libwayland may print.
  const ChildAnswer answer = AskChild(
      [](int) {
        wl_display* display = wl_display_connect(nullptr);
        if (!display) return 'C';
        bool seat = false;
        static const wl_registry_listener listener{
            [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
              if (std::strcmp(interface, wl_seat_interface.name) == 0)
                *static_cast<bool*>(data) = true;
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry* registry = wl_display_get_registry(display);
        if (!registry || wl_registry_add_listener(registry, &listener, &seat) != 0 ||
            wl_display_roundtrip(display) < 0)
          return 'C';
        return seat ? 'S' : 'X';
      },
      kWaylandAnswerTime);
  if (answer.end == ChildEnd::Silent) return WaylandAnswer::Silent;
  if (answer.end != ChildEnd::Answered) return WaylandAnswer::Unknown;
  return answer.byte == 'S'   ? WaylandAnswer::Seat
         : answer.byte == 'X' ? WaylandAnswer::NoSeat
                              : WaylandAnswer::Unknown;
}

bool LibdecorStartsQuietly() {
  const ChildAnswer answer = AskChild(TryLibdecor, kLibdecorStartTime);
  return answer.end == ChildEnd::Answered && answer.byte == 'Q';
}

void KeepLibdecorQuiet(const std::function<bool()>& startsQuietly) {
  // SDL takes an empty value for no value.
  const char* allowed = std::getenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR");
  if ((allowed && *allowed) || startsQuietly()) return;
  setenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR", "0", 1);
}
