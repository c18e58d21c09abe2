#include "DisplayChoice.h"

#include <SDL2/SDL.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool Named(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// A name from the environment, quoted, as it can stand in one line for a person: control bytes
// would break the line and a name of any length would bury it.
std::string Quoted(const std::string& name) {
  constexpr std::size_t kLongest = 60;
  std::string shown = "\"";
  for (const char c : name) {
    if (shown.size() > kLongest) {
      shown += "...";
      break;
    }
    shown += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return shown + "\"";
}

// Why libwayland could not even look for a compositor socket named `name`, as it finds one;
// empty when it can look. In those cases it prints its own complaint, so it must not be asked.
std::string WaylandSocketProblem(const std::string& name,
                                 const std::optional<std::string>& runtimeDir) {
  const bool absolute = name.front() == '/';
  if (!absolute && !Named(runtimeDir)) return "XDG_RUNTIME_DIR is not set";
  if (!absolute && runtimeDir->front() != '/') return "XDG_RUNTIME_DIR is not an absolute path";
  const std::size_t length = absolute ? name.size() : runtimeDir->size() + 1 + name.size();
  if (length + 1 > sizeof(sockaddr_un::sun_path)) return "its socket path is too long";
  return {};
}

// Adds Wayland to `plan` where libwayland can try it and the compositor answers with a seat
// (`answer` asks, at most once, and only when Wayland comes first). Returns what to say when it
// then fails, or nothing when the environment did not ask for Wayland (only its default socket is
// tried).
std::optional<std::string> PlanWayland(const DisplayEnvironment& environment, bool requested,
                                       const std::function<WaylandAnswer()>& answer,
                                       DisplayPlan& plan) {
  if (environment.waylandSocketOpen) {  // libwayland takes it before any name
    if (*environment.waylandSocketOpen) plan.drivers.emplace_back("wayland");
    return "cannot use the Wayland connection WAYLAND_SOCKET names";
  }
  if (environment.waylandDisplay && environment.waylandDisplay->empty()) {
    if (!requested) return std::nullopt;
    return "cannot connect to a Wayland display: WAYLAND_DISPLAY is empty";
  }
  const bool named = Named(environment.waylandDisplay);
  const std::string name = named ? *environment.waylandDisplay : "wayland-0";
  const std::string problem = WaylandSocketProblem(name, environment.runtimeDir);
  // After an X server that let us in, Wayland is only its fallback: not worth a connection.
  const bool afterX11 =
      std::find(plan.drivers.begin(), plan.drivers.end(), "x11") != plan.drivers.end();
  if (problem.empty() && afterX11) plan.drivers.emplace_back("wayland");
  if (problem.empty() && !afterX11) {
    switch (answer()) {
      // SDL 2.26 starts on a compositor without a seat and then crashes on its missing input.
      case WaylandAnswer::NoSeat:
        return "cannot use Wayland display " + Quoted(name) +
               ": its compositor offers no seat (no keyboard or pointer)";
      // SDL would wait on it until the start's deadline.
      case WaylandAnswer::Silent:
        return "cannot connect to Wayland display " + Quoted(name) + ": no answer from it";
      case WaylandAnswer::Seat:
      case WaylandAnswer::Unknown: plan.drivers.emplace_back("wayland"); break;
    }
  }
  if (!named && !requested) return std::nullopt;
  return "cannot connect to Wayland display " + Quoted(name) +
         (problem.empty() ? "" : ": " + problem);
}

std::string PlanX11(const DisplayEnvironment& environment, std::optional<X11Answer> answer,
                    DisplayPlan& plan) {
  if (!answer) return "cannot open an X display: DISPLAY is not set";
  if (*answer == X11Answer::Accepted) plan.drivers.emplace_back("x11");
  const char* why = *answer == X11Answer::Refused  ? ": its X server refused the connection"
                    : *answer == X11Answer::Silent ? ": no answer from it"
                                                   : "";
  return "cannot open display " + Quoted(*environment.x11Display) + why;
}

std::vector<std::string> RequestedDrivers(const std::optional<std::string>& list) {
  std::vector<std::string> drivers;
  if (!list) return drivers;
  std::size_t start = 0;
  while (start <= list->size()) {
    std::size_t end = list->find(',', start);
    if (end == std::string::npos) end = list->size();
    if (end > start) drivers.push_back(list->substr(start, end - start));
    start = end + 1;
  }
  return drivers;
}

bool SameDriver(const std::string& a, const char* b) {
  return SDL_strcasecmp(a.c_str(), b) == 0;
}
}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess() {
  DisplayEnvironment environment{Variable("SDL_VIDEODRIVER"),
                                 Variable("DISPLAY"),
                                 Variable("WAYLAND_DISPLAY"),
                                 Variable("XDG_RUNTIME_DIR"),
                                 {}};
  if (const char* socket = std::getenv("WAYLAND_SOCKET")) {
    // Read as libwayland reads it: a whole decimal number, an open descriptor.
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(socket, &end, 10);
    struct stat status {};
    environment.waylandSocketOpen = errno == 0 && end != socket && *end == '\0' && fd >= 0 &&
                                    fd <= 0x7fffffff && fstat(static_cast<int>(fd), &status) == 0 &&
                                    S_ISSOCK(status.st_mode);
  }
  return environment;
}

DisplayPlan PlanDisplays(const DisplayEnvironment& environment,
                         const std::function<X11Answer(const std::string&)>& x11Answer,
                         const std::function<WaylandAnswer()>& waylandAnswer) {
  DisplayPlan plan;
  std::optional<X11Answer> x11;
  if (Named(environment.x11Display)) x11 = x11Answer(*environment.x11Display);
  std::optional<WaylandAnswer> wayland;
  const auto askWayland = [&] {
    if (!wayland) wayland = waylandAnswer();
    return *wayland;
  };
  plan.dropX11Display = x11 && *x11 != X11Answer::Accepted;
  std::vector<std::string> failures;
  const std::vector<std::string> requested = RequestedDrivers(environment.videoDriver);
  if (requested.empty()) {
    if (Named(environment.x11Display)) failures.push_back(PlanX11(environment, x11, plan));
    if (auto failure = PlanWayland(environment, false, askWayland, plan))
      failures.push_back(*failure);
    if (failures.empty())
      failures.emplace_back(
          "no display to show the window on: neither DISPLAY (X11) nor "
          "WAYLAND_DISPLAY (Wayland) is set");
  }
  for (const std::string& driver : requested) {
    if (SameDriver(driver, "x11")) {
      failures.push_back(PlanX11(environment, x11, plan));
    } else if (SameDriver(driver, "wayland")) {
      failures.push_back(*PlanWayland(environment, true, askWayland, plan));
    } else {
      plan.drivers.push_back(driver);
      failures.push_back("cannot start video driver " + Quoted(driver) + " (SDL_VIDEODRIVER)");
    }
  }
  for (const std::string& failure : failures)
    plan.failure += (plan.failure.empty() ? "" : "; ") + failure;
  return plan;
}
