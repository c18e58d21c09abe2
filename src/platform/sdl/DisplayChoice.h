#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What SDL and the libraries under it read from the environment, settled before SDL starts, so
// that no value of it ends in a crash, a hang or a library's words on stderr.
//
// Which video driver: SDL left to itself tries X11, then Wayland, then whatever else it was
// built with, down to its invisible ones, and on the way libxcb and libwayland print their own
// complaints. Deciding here keeps SDL's order, never lets a driver start where it can only fail
// noisily, and knows which display to name when none answers.

// What the environment says about the displays, read once.
struct DisplayEnvironment {
  std::optional<std::string> videoDriver{};     // SDL_VIDEODRIVER: a driver or a comma list
  std::optional<std::string> x11Display{};      // DISPLAY
  std::optional<std::string> waylandDisplay{};  // WAYLAND_DISPLAY: a socket name or path
  std::optional<std::string> runtimeDir{};      // XDG_RUNTIME_DIR, where socket names are found
  // WAYLAND_SOCKET, a connection handed down by a compositor: empty when unset, otherwise
  // whether it names an open socket.
  std::optional<bool> waylandSocketOpen{};

  static DisplayEnvironment FromProcess();
};

struct DisplayPlan {
  std::vector<std::string> drivers;  // SDL video drivers to start, in turn, until one starts
  std::string failure;               // the one line for the user when none does
  // DISPLAY names an X server that did not let us in. SDL and the libraries under it must not
  // try it again (D-Bus, without a session bus address, would start a bus through it and
  // wait for ever on a server that never answers), so it is taken out of the environment.
  bool dropX11Display = false;
};

// How an X server on a display met a connection: let it in, turned it away, was not there, or
// had not answered after kX11AnswerTime.
enum class X11Answer { Accepted, Refused, None, Silent };
inline constexpr std::chrono::seconds kX11AnswerTime{5};

// How the Wayland compositor WAYLAND_DISPLAY names met a short-lived connection of
// ProbeWaylandDisplay's own, within kWaylandAnswerTime: it answered offering a seat, or without
// one (a headless compositor, for instance: SDL 2.26 crashes there), or had not answered; Unknown
// where no connection was made (SDL then tries and says why not).
enum class WaylandAnswer { Seat, NoSeat, Silent, Unknown };
inline constexpr std::chrono::seconds kWaylandAnswerTime{5};

// The longest SDL's video may take to start before the program gives up on it.
inline constexpr std::chrono::seconds kVideoStartTime{10};

// The drivers worth trying, and what to say when none starts. `x11Answer` tells how an X server
// meets a connection on a display; it is asked once about DISPLAY when that names one.
// `waylandAnswer` tells how the Wayland compositor meets a connection; it is asked at most once,
// when Wayland could otherwise be tried through a display name (not WAYLAND_SOCKET). Without
// SDL_VIDEODRIVER only X11 and Wayland come into question, so the program never runs on a driver
// without a window; SDL_VIDEODRIVER is followed as given (tests ask for the invisible drivers that
// way).
DisplayPlan PlanDisplays(const DisplayEnvironment& environment,
                         const std::function<X11Answer(const std::string& display)>& x11Answer,
                         const std::function<WaylandAnswer()>& waylandAnswer);

// How an X server on `display` meets a short-lived connection of this function's own, without a
// word on stderr, within kX11AnswerTime. Forks: to be called before the program starts any
// other thread.
X11Answer ProbeX11Display(const std::string& display);

// Forks: to be called before the program starts any other thread.
WaylandAnswer ProbeWaylandDisplay();

// The longest libdecor may take to start in LibdecorStartsQuietly (its plugin asks the session
// bus for the cursor settings) before it is counted out.
inline constexpr std::chrono::seconds kLibdecorStartTime{5};

// Whether libdecor starts with a decoration plugin and without a word on stderr, as SDL's Wayland
// driver would start it where the compositor draws no decorations. libdecor prints where it finds
// no plugin (LIBDECOR_PLUGIN_DIR, else its own folder, is missing or holds none) and where one
// fails to load; rather than a copy of its search, this is its own start, in a child process with
// this one's environment and files, on a connection of its own to the compositor SDL will use
// (with WAYLAND_SOCKET, which can be used once only, on one with nothing behind it). Forks: to be
// called before the program starts any other thread.
bool LibdecorStartsQuietly();

// Before SDL's Wayland driver starts: unless SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR holds the user's
// choice, keeps SDL from starting libdecor (sets it to 0) where `startsQuietly` says libdecor
// would print. The window is the same without it: SDL then asks for no decorations, and libdecor
// without a plugin would draw none either.
void KeepLibdecorQuiet(const std::function<bool()>& startsQuietly);

// Ends the process with `line` (one line, its line end included, kept alive by the caller) and
// status 1 unless destroyed within kVideoStartTime: for the steps of start-up that wait, with no
// bound of their own, on other processes. An alarm rather than a watching thread: the handler
// only writes and exits, both safe in it, and no thread starts before the render thread.
class StartDeadline {
 public:
  explicit StartDeadline(const char* line);
  ~StartDeadline();
  StartDeadline(const StartDeadline&) = delete;
  StartDeadline& operator=(const StartDeadline&) = delete;

 private:
  struct sigaction previous_ {};
  sigset_t previousMask_{};
};

// Starts SDL's video on the first driver of the plan that starts (after dropping DISPLAY when
// the plan says so, and keeping libdecor quiet before Wayland). Throws PlatformError with the
// plan's line when none does; ends the process with one line when SDL has not finished within
// kVideoStartTime.
void StartSdlVideo(const DisplayPlan& plan);

// The class name the window goes by (X11's WM_CLASS, Wayland's app_id): `requested` when it is
// a name a desktop entry could give, "velmora" otherwise. An unbounded one would not even fit
// in a Wayland message, and SDL waits for ever on the connection that refuses it.
std::string WindowClassName(const char* requested);

// Whether an XCURSOR_SIZE is honoured: a whole number of pixels up to 256, the largest images
// cursor themes carry. Beyond that the Wayland cursor library's buffer sizes overflow.
bool UsableCursorSize(const char* value);

// Before SDL starts: sets the window class names SDL reads, keeping a usable one the user set,
// and drops an unusable XCURSOR_SIZE so that the cursor library takes its default.
void PrepareSdlEnvironment();
