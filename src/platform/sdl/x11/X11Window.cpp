/*
 * Reads and adjusts the X window behind an SDL window with Xlib calls on the connection SDL
 * opened. The functions given an SDL window resolve it through X11WindowOf first, and off X11 they
 * do nothing or return an empty result. Xlib's error handlers are process-wide state: the two
 * Install functions set them, and XErrorTrap swaps the request handler for the length of one
 * measurement, then puts the earlier one back. X11PixelsPerInch stands apart, with a connection
 * that it opens and closes itself.
 */
#include "X11Window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/posix/ConnectionLost.h"

namespace {
// SDL's display connection and the window on it; nothing off X11.
struct X11Window {
  Display* display = nullptr;
  Window window = None;
  explicit operator bool() const { return display != nullptr; }
};

X11Window X11WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL compares this version with its own before it fills the structure, so it has to be set
  // before the call.
  SDL_VERSION(&info.version);
  // The window details are a union, so the x11 members may be read only once the subsystem is
  // known to be X11.
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

// Turns the X errors of the requests made during its life into a failed result instead of
// Xlib's default of ending the process: a window manager may destroy its frame, or go away,
// between two of our requests. Only the UI thread uses Xlib.
class XErrorTrap {
 public:
  // Errors arrive some time after their request. The sync first lets those of earlier requests
  // reach the previous handler, so that they are not counted here. The flag is shared by all
  // traps, so two must not overlap: the second would clear what the first had recorded.
  explicit XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    failed_ = false;
    previous_ = XSetErrorHandler(&XErrorTrap::Record);
  }
  // The last trapped requests may still have errors on the way; they must arrive before the
  // previous handler returns.
  ~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether any request so far failed.
  bool Failed() {
    // Without this sync the flag would only cover the requests the server has already answered.
    XSync(display_, False);
    return failed_;
  }

 private:
  // Xlib hands a handler no pointer of the caller's, which is why the result lies in a static
  // member. It ignores the returned value.
  static int Record(Display*, XErrorEvent*) {
    failed_ = true;
    return 0;
  }
  static inline bool failed_ = false;  // UI thread only
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Lets a unique_ptr own memory that Xlib allocated, which has to go back through XFree.
template <typename T>
struct XFreeDeleter {
  void operator()(T* data) const {
    if (data) XFree(data);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter<T>>;

// Bits of the Motif window manager hints (MwmUtil.h).
constexpr unsigned long kMwmHintsFunctions = 1UL << 0;
constexpr unsigned long kMwmHintsDecorations = 1UL << 1;
// In the functions and decorations items, bit 0 would turn the list into what to leave out. It
// stays clear here, so the bits name what the window gets.
constexpr unsigned long kMwmFunctionMove = 1UL << 2;
constexpr unsigned long kMwmFunctionClose = 1UL << 5;
constexpr unsigned long kMwmDecorBorder = 1UL << 1;
constexpr unsigned long kMwmDecorTitle = 1UL << 3;
constexpr unsigned long kMwmDecorMenu = 1UL << 4;
}  // namespace

void InstallX11RequestErrorHandler() {
  // Returning is enough to keep the process running: the refused request has no effect, and a call
  // that waits for a reply reports the failure through its result.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

void InstallX11ConnectionLossHandler() {
  // Xlib ends the process itself if this handler returns, so the lambda ends in
  // ReportConnectionLost and has no return statement.
  XSetIOErrorHandler([](Display*) -> int { ReportConnectionLost(); });
}

void X11MakeFixedDialog(SDL_Window* window) {
  const X11Window x = X11WindowOf(window);
  if (!x) return;
  // flags, functions, decorations, input mode, status: 32-bit items, passed as longs to Xlib.
  const long hints[5] = {static_cast<long>(kMwmHintsFunctions | kMwmHintsDecorations),
                         static_cast<long>(kMwmFunctionMove | kMwmFunctionClose),
                         static_cast<long>(kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu), 0, 0};
  // The items come to 3, 36 (4 + 32), 26 (2 + 8 + 16), 0 and 0. False creates the atom if no
  // client has used the name yet, so the hints can be set before a window manager runs.
  const Atom motif = XInternAtom(x.display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(x.display, x.window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), 5);
  // Pixel 0 is black in every true-colour visual; the server then fills what the window shows
  // beyond the canvas (a window manager that enlarged it anyway) instead of leaving old pixels.
  XSetWindowBackground(x.display, x.window, 0);
}

// The outer loop sends a map request, the inner one polls until the next is due. With askAgain at
// 250 ms and giveUp a second away, requests go out at about 0, 250, 500 and 750 ms. The clock is
// read again only in the inner loop, so askAgain must be above zero. Once giveUp has passed, no
// request is sent.
void X11ShowWindow(SDL_Window* window, std::chrono::milliseconds askAgain,
                   std::chrono::steady_clock::time_point giveUp) {
  using Clock = std::chrono::steady_clock;
  const X11Window x = X11WindowOf(window);
  if (!x) return;
  // The map state is read rather than the MapNotify taken: that event stays queued for SDL.
  for (auto now = Clock::now(); now < giveUp;) {
    XMapRaised(x.display, x.window);
    for (const auto again = now + askAgain; now < again && now < giveUp; now = Clock::now()) {
      // This call waits for a reply, which also sends out the buffered map request. Any state but
      // IsUnmapped will do: IsUnviewable means that the window is mapped inside a frame that is
      // not. A failed read ends the wait too.
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(x.display, x.window, &attributes) ||
          attributes.map_state != IsUnmapped)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

bool X11WindowManagerRuns(SDL_Window* window) {
  const X11Window x = X11WindowOf(window);
  if (!x) return false;
  XWindowAttributes root{};
  if (!XGetWindowAttributes(x.display, DefaultRootWindow(x.display), &root)) return false;
  // all_event_masks joins the selections of all clients, and X grants this one to a single client
  // at a time.
  return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

bool X11WindowManagerPublishesFrameExtents(SDL_Window* window) {
  const X11Window x = X11WindowOf(window);
  if (!x) return false;
  // True only looks the names up. If no client has ever used one of them, it cannot be in the
  // list, and the answer is no.
  const Atom supported = XInternAtom(x.display, "_NET_SUPPORTED", True);
  const Atom extents = XInternAtom(x.display, "_NET_FRAME_EXTENTS", True);
  if (supported == None || extents == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // The length counts 32-bit units, so at most 4096 atoms are read.
  const int status = XGetWindowProperty(x.display, DefaultRootWindow(x.display), supported, 0, 4096,
                                        False, XA_ATOM, &type, &format, &items, &after, &raw);
  // Owned before the checks, so that the early return frees it as well.
  const XPtr<unsigned char> data(raw);
  if (status != Success || type != XA_ATOM || format != 32 || !data) return false;
  // Xlib delivers 32-bit items as longs, the size of an Atom, whatever the width of a long.
  const auto* atoms = reinterpret_cast<const Atom*>(data.get());
  return std::find(atoms, atoms + items, extents) != atoms + items;
}

// X leaves the border out of a window's size, hence twice the border on each axis. A frame at
// (100, 50), 410 by 335 inside with border 1, ends at 512 and 387; a client of 400 by 306 at (106,
// 75) then has 6 left, 6 right, 25 above and 6 below.
FrameExtents FrameExtentsAround(TPoint frameCorner, TSize frameInside, int frameBorder,
                                TPoint clientCorner, TSize client) {
  const int frameRight = frameCorner.X + frameInside.Width + 2 * frameBorder;
  const int frameBottom = frameCorner.Y + frameInside.Height + 2 * frameBorder;
  return {clientCorner.X - frameCorner.X, frameRight - (clientCorner.X + client.Width),
          clientCorner.Y - frameCorner.Y, frameBottom - (clientCorner.Y + client.Height)};
}

std::optional<FrameExtents> X11FrameFromTree(SDL_Window* window) {
  const X11Window x = X11WindowOf(window);
  if (!x) return std::nullopt;
  XErrorTrap trap(x.display);
  const Window root = DefaultRootWindow(x.display);
  Window frame = x.window;
  // A window manager may nest the window several levels deep, so the climb goes on until the
  // parent is the root.
  for (;;) {
    Window treeRoot = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display, frame, &treeRoot, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    frame = parent;
  }
  if (frame == x.window) return std::nullopt;
  Window ignored = None;
  int frameX = 0, frameY = 0, clientX = 0, clientY = 0;
  unsigned int frameW = 0, frameH = 0, frameBorder = 0, clientW = 0, clientH = 0, depth = 0,
               clientBorder = 0;
  // The frame's position is relative to its parent, the root, and can be used as it is. The
  // client's is relative to a window inside the frame, so XTranslateCoordinates overwrites it with
  // the place on the root. Failed() comes last, to cover all three requests.
  if (!XGetGeometry(x.display, frame, &ignored, &frameX, &frameY, &frameW, &frameH, &frameBorder,
                    &depth) ||
      !XGetGeometry(x.display, x.window, &ignored, &clientX, &clientY, &clientW, &clientH,
                    &clientBorder, &depth) ||
      !XTranslateCoordinates(x.display, x.window, root, 0, 0, &clientX, &clientY, &ignored) ||
      trap.Failed())
    return std::nullopt;
  return FrameExtentsAround({frameX, frameY}, {static_cast<int>(frameW), static_cast<int>(frameH)},
                            static_cast<int>(frameBorder), {clientX, clientY},
                            {static_cast<int>(clientW), static_cast<int>(clientH)});
}

Display* X11DisplayOf(SDL_Window* window) {
  return X11WindowOf(window).display;
}

int X11ConnectionSocket(Display* display) {
  return ConnectionNumber(display);
}

bool X11EventsHeld(Display* display) {
  // QueuedAlready neither reads the socket nor flushes. Events held here no longer make the socket
  // readable, so a wait on the socket alone would sleep past them.
  return XEventsQueued(display, QueuedAlready) > 0;
}

std::optional<TPoint> X11ClientOrigin(SDL_Window* window) {
  const X11Window x = X11WindowOf(window);
  if (!x) return std::nullopt;
  XErrorTrap trap(x.display);
  Window child = None;
  int left = 0, top = 0;
  // Translating the window's own corner gives its place on the root however deeply it is nested.
  if (!XTranslateCoordinates(x.display, x.window, DefaultRootWindow(x.display), 0, 0, &left, &top,
                             &child) ||
      trap.Failed())
    return std::nullopt;
  return TPoint{left, top};
}

double XftDpiFromResources(const char* resources) {
  if (!resources) return 0.0;
  XrmInitialize();
  const std::unique_ptr<std::remove_pointer_t<XrmDatabase>, decltype(&XrmDestroyDatabase)> database(
      XrmGetStringDatabase(resources), &XrmDestroyDatabase);
  char* type = nullptr;
  XrmValue value{};
  // The lookup matches by name or class, so a wildcard line such as "*dpi: 120" counts too. The
  // value points into the database, which must outlive the parsing below.
  if (!database || !XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) ||
      !value.addr)
    return 0.0;
  char* end = nullptr;
  const double dpi = std::strtod(value.addr, &end);
  // "144" gives 144; text without a leading number, zero and negative values give 0.
  return end != value.addr && dpi > 0.0 ? dpi : 0.0;
}

double X11PixelsPerInch() {
  constexpr double kUnset = 96.0;
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr),
                                                                   &XCloseDisplay);
  if (!display) return kUnset;
  // The string belongs to the connection, so it is parsed while that is open. It is null when the
  // server holds no resources, which ends in the default.
  const double dpi = XftDpiFromResources(XResourceManagerString(display.get()));
  return dpi > 0.0 ? dpi : kUnset;
}
