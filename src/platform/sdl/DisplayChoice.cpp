#include "DisplayChoice.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <libdecor.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "FileDescriptor.h"
#include "platform/WindowSystem.h"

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

namespace {
// How a question put to a child process ended: with its one byte, with the child gone without
// one, with no answer in the time given (the child is then killed), or with no child at all.
enum class ChildEnd { Answered, Gone, Silent, NotStarted };
struct ChildAnswer {
  ChildEnd end;
  char byte = 0;
};

// Asks `question` in a child process, for what may print, wait without bound or crash there
// rather than here. The child's stderr goes to a memory file, whose descriptor (-1 when none
// could be made) `question` gets, to see whether anything was said there. The child ends with
// this process.
ChildAnswer AskChild(const std::function<char(int said)>& question,
                     std::chrono::milliseconds time) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {ChildEnd::NotStarted};
  const FileDescriptor reader(ends[0]);
  FileDescriptor writer(ends[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    const int said = memfd_create("velmora-probe", MFD_CLOEXEC);
    dup2(said >= 0 ? said : open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);
    const char answer = question(said);
    const bool told = write(writer.get(), &answer, 1) == 1;
    _exit(told ? 0 : 1);
  }
  writer.Close();
  if (child < 0) return {ChildEnd::NotStarted};

  const auto giveUp = std::chrono::steady_clock::now() + time;
  int polled = -1;
  do {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd ready{reader.get(), POLLIN, 0};
    polled = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  } while (polled < 0 && errno == EINTR);
  ChildAnswer answer{polled == 0 ? ChildEnd::Silent : ChildEnd::Gone};
  if (polled > 0 && read(reader.get(), &answer.byte, 1) == 1) answer.end = ChildEnd::Answered;
  if (polled <= 0) kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return answer;
}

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

X11Answer ProbeX11Display(const std::string& display) {
  // In a child process, for two reasons: a server that never answers (a host that drops the
  // connection, a tunnel to nowhere) would hold start-up for minutes or for ever, and libxcb
  // (under Xlib too) writes a server's refusal, say for want of authorization, straight to
  // descriptor 2; what the child finds there tells a refusal from no server at all.
  const ChildAnswer answer = AskChild(
      [&display](int said) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        struct stat status {};
        return xcb_connection_has_error(connection) == 0                      ? 'A'
               : said >= 0 && fstat(said, &status) == 0 && status.st_size > 0 ? 'R'
                                                                              : 'N';
      },
      kX11AnswerTime);
  switch (answer.end) {
    // Where no probe can be made (out of descriptors or processes), SDL is left to try the
    // display itself rather than told that there is none.
    case ChildEnd::NotStarted: return X11Answer::Accepted;
    case ChildEnd::Silent: return X11Answer::Silent;
    case ChildEnd::Gone: return X11Answer::None;
    case ChildEnd::Answered: break;
  }
  return answer.byte == 'A'   ? X11Answer::Accepted
         : answer.byte == 'R' ? X11Answer::Refused
                              : X11Answer::None;
}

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

namespace {
std::atomic<const char*> deadlineLine{nullptr};

void GiveUp(int) {
  const char* line = deadlineLine.load();
  [[maybe_unused]] const auto written = write(STDERR_FILENO, line, std::strlen(line));
  _exit(1);
}
}  // namespace

StartDeadline::StartDeadline(const char* line) {
  deadlineLine = line;
  struct sigaction giveUp {};
  giveUp.sa_handler = &GiveUp;
  sigemptyset(&giveUp.sa_mask);
  sigaction(SIGALRM, &giveUp, &previous_);
  // A launcher may have left SIGALRM blocked, which exec keeps; one thread runs here.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &previousMask_);
  alarm(static_cast<unsigned>(kVideoStartTime.count()));
}

StartDeadline::~StartDeadline() {
  alarm(0);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  sigaction(SIGALRM, &previous_, nullptr);
}

void StartSdlVideo(const DisplayPlan& plan) {
  if (plan.dropX11Display) unsetenv("DISPLAY");
  // SDL's start waits, without a bound of its own, on the display server and on the session bus
  // (DBUS_SESSION_BUS_ADDRESS), which a stopped bus daemon leaves silent for ever.
  static_assert(kVideoStartTime == std::chrono::seconds(10));
  const StartDeadline deadline(
      "velmora: no answer from the display or the session bus (D-Bus) within 10 seconds\n");
  for (const std::string& driver : plan.drivers) {
    if (driver == "wayland") KeepLibdecorQuiet(LibdecorStartsQuietly);
    // Overrides SDL_VIDEODRIVER for SDL only; the plan already followed it.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
  }
  SDL_Quit();
  throw PlatformError(plan.failure);
}

std::string WindowClassName(const char* requested) {
  constexpr std::size_t kLongest = 255;
  if (!requested || !*requested) return "velmora";
  const std::string name(requested, strnlen(requested, kLongest + 1));
  const bool usable = name.size() <= kLongest && std::all_of(name.begin(), name.end(), [](char c) {
                        return c >= 0x20 && c < 0x7f;
                      });
  return usable ? name : "velmora";
}

bool UsableCursorSize(const char* value) {
  if (!value) return false;
  char* end = nullptr;
  errno = 0;
  const long size = std::strtol(value, &end, 10);
  return errno == 0 && end != value && *end == '\0' && size >= 1 && size <= 256;
}

void PrepareSdlEnvironment() {
  for (const char* variable : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"})
    setenv(variable, WindowClassName(std::getenv(variable)).c_str(), 1);
  if (std::getenv("XCURSOR_SIZE") && !UsableCursorSize(std::getenv("XCURSOR_SIZE")))
    unsetenv("XCURSOR_SIZE");
}
