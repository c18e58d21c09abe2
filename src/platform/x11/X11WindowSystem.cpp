// X11: Velmora's own window on an X server.
//
// Uses libxcb for the window, its properties, its events and the core keyboard mapping, and for
// the frames (X11Presenter, over a second connection that the render thread uses under the
// canvas lock); Xlib only for its resource manager, to read Xft.dpi the way Xft does.
// Standards: ICCCM (WM_CLASS, WM_NORMAL_HINTS with min = max size, WM_HINTS, WM_DELETE_WINDOW),
// EWMH (the dialog window type, _NET_WM_PID, _NET_WM_ICON, _NET_WM_PING, _NET_FRAME_EXTENTS) and
// the Motif hints (move and close only); where a window manager lacks one, it simply goes unread,
// and the frame is then found from the window tree.
// Limits: the screen DISPLAY names, true colour at 16 or 32 bits a pixel (16-, 24- and 30-bit
// screens); keys by the core keyboard mapping's first group, no input method; the desktop is the
// root window (all monitors together).

#include "X11WindowSystem.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "VelmoraIconPixels.h"  // generated at build time from data/icons/velmora.svg
#include "X11Screen.h"
#include "platform/ScreenScale.h"
#include "platform/posix/DeadlinePoll.h"

namespace {
// The longest the X server may take to show the window before the program gives up on it.
constexpr std::chrono::seconds kVideoStartTime{10};

using Clock = std::chrono::steady_clock;

// The class names a desktop entry matches the window by (StartupWMClass).
constexpr char kWindowClass[] = "velmora\0velmora";

// Bits of the Motif window manager hints (MwmUtil.h).
constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
constexpr std::uint32_t kMwmHintsDecorations = 1u << 1;
constexpr std::uint32_t kMwmFunctionMove = 1u << 2;
constexpr std::uint32_t kMwmFunctionClose = 1u << 5;
constexpr std::uint32_t kMwmDecorBorder = 1u << 1;
constexpr std::uint32_t kMwmDecorTitle = 1u << 3;
constexpr std::uint32_t kMwmDecorMenu = 1u << 4;

// ICCCM's WM_SIZE_HINTS and WM_HINTS flags.
constexpr std::uint32_t kUSPosition = 1u << 0;
constexpr std::uint32_t kPPosition = 1u << 2;
constexpr std::uint32_t kPMinSize = 1u << 4;
constexpr std::uint32_t kPMaxSize = 1u << 5;
constexpr std::uint32_t kPWinGravity = 1u << 9;
constexpr std::uint32_t kInputHint = 1u << 0;
constexpr std::uint32_t kStateHint = 1u << 1;
constexpr std::uint32_t kNormalState = 1;

// An event's type, without the bit that tells it was sent by another client.
constexpr std::uint8_t kEventType = 0x7f;

xcb_atom_t Intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  const auto reply = Ask(connection, xcb_intern_atom_reply, cookie);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void SetProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
}  // namespace

X11WindowSystem::X11WindowSystem() {
  starting_.emplace("velmora: no answer from the display within 10 seconds\n", kVideoStartTime);
  int screenNumber = 0;
  connection_.reset(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(connection_.get())) throw PlatformError("cannot open the X display");
  xcb_connection_t* c = connection_.get();
  for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem;
       xcb_screen_next(&screen), --screenNumber)
    if (screenNumber == 0) screen_ = screen.data;
  if (!screen_) throw PlatformError("cannot find the screen DISPLAY names");

  const auto ask = [c](const char* name) { return xcb_intern_atom(c, 0, std::strlen(name), name); };
  const std::array cookies{ask("WM_PROTOCOLS"),
                           ask("WM_DELETE_WINDOW"),
                           ask("_NET_WM_PING"),
                           ask("_NET_WM_PID"),
                           ask("_NET_WM_NAME"),
                           ask("UTF8_STRING"),
                           ask("_NET_WM_ICON"),
                           ask("_NET_WM_WINDOW_TYPE"),
                           ask("_NET_WM_WINDOW_TYPE_DIALOG"),
                           ask("_MOTIF_WM_HINTS"),
                           ask("_NET_FRAME_EXTENTS"),
                           ask("_NET_SUPPORTED"),
                           ask("_NET_SUPPORTING_WM_CHECK"),
                           ask("RESOURCE_MANAGER")};
  std::array<xcb_atom_t, cookies.size()> atoms{};
  for (std::size_t i = 0; i < cookies.size(); ++i) atoms[i] = Intern(c, cookies[i]);
  static_assert(sizeof(Atoms) == sizeof atoms);
  std::memcpy(&atoms_, atoms.data(), sizeof atoms_);
  ReadKeyboardMapping();
  wake_ = std::make_unique<UiWake>();
}

X11WindowSystem::~X11WindowSystem() {
  presenter_.reset();
  if (window_ != XCB_NONE) xcb_destroy_window(connection_.get(), window_);
  xcb_flush(connection_.get());
}

// Xft.dpi from the resources on the first screen's root window, where Xlib and Xft read them.
int X11WindowSystem::TextHeight() {
  constexpr double kUnset = 96.0;
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto reply = Ask(
      c, xcb_get_property_reply,
      xcb_get_property(c, 0, root, atoms_.resourceManager, XCB_ATOM_STRING, 0, 16 * 1024 * 1024));
  double dpi = 0.0;
  if (reply && reply->format == 8) {
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    dpi = XftDpiFromResources(
        std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))
            .c_str());
  }
  return FontTextHeight(dpi > 0.0 ? dpi : kUnset);
}

TSize X11WindowSystem::OpenWindow(const WindowSpec& request) {
  xcb_connection_t* c = connection_.get();
  const TSize client = request.client;
  if (client.Width <= 0 || client.Height <= 0 || client.Width > 0x7fff || client.Height > 0x7fff)
    throw PlatformError("cannot make a window of that size");
  // Centred as if it had no frame; SettleFrame centres it with its frame once that is known.
  const TPoint guess{(screen_->width_in_pixels - client.Width) / 2,
                     (screen_->height_in_pixels - client.Height) / 2};
  window_ = xcb_generate_id(c);
  // Pixel 0 is black in every true-colour visual; the server then fills what the window shows
  // beyond the canvas (a window manager that enlarged it anyway) instead of leaving old pixels.
  const std::uint32_t values[] = {screen_->black_pixel, XCB_EVENT_MASK_EXPOSURE |
                                                            XCB_EVENT_MASK_KEY_PRESS |
                                                            XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root,
                    static_cast<std::int16_t>(guess.X), static_cast<std::int16_t>(guess.Y),
                    static_cast<std::uint16_t>(client.Width),
                    static_cast<std::uint16_t>(client.Height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  SetProperties(request, guess);
  ShowAndWait();
  const TSize outer = SettleFrame(client);
  presenter_ = X11Presenter::Open(xcb_connect(nullptr, nullptr), window_);
  if (!presenter_)
    throw PlatformError("cannot draw on this X screen (true colour at 16 or 32 bits a pixel only)");
  starting_.reset();
  return outer;
}

// What the window manager reads when it takes the window on: before the window is first shown.
void X11WindowSystem::SetProperties(const WindowSpec& request, TPoint at) {
  xcb_connection_t* c = connection_.get();
  const TSize client = request.client;
  SetProperty(c, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, request.title.size(),
              request.title.data());
  SetProperty(c, window_, atoms_.netWmName, atoms_.utf8String, 8, request.title.size(),
              request.title.data());
  SetProperty(c, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kWindowClass, kWindowClass);
  const xcb_atom_t protocols[] = {atoms_.wmDeleteWindow, atoms_.netWmPing};
  SetProperty(c, window_, atoms_.wmProtocols, XCB_ATOM_ATOM, 32, 2, protocols);
  // _NET_WM_PID counts only beside the machine it is a process of.
  const std::string host = HostName();
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  SetProperty(c, window_, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, host.size(), host.data());
  SetProperty(c, window_, atoms_.netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Fixed size: min = max. Placed where asked, by its outer corner.
  std::uint32_t sizeHints[18] = {};
  sizeHints[0] = kUSPosition | kPPosition | kPMinSize | kPMaxSize | kPWinGravity;
  // Where ICCCM's first version read the place and size from, as some window managers still do.
  sizeHints[1] = static_cast<std::uint32_t>(at.X);
  sizeHints[2] = static_cast<std::uint32_t>(at.Y);
  sizeHints[3] = static_cast<std::uint32_t>(client.Width);
  sizeHints[4] = static_cast<std::uint32_t>(client.Height);
  sizeHints[5] = sizeHints[7] = static_cast<std::uint32_t>(client.Width);
  sizeHints[6] = sizeHints[8] = static_cast<std::uint32_t>(client.Height);
  sizeHints[17] = XCB_GRAVITY_NORTH_WEST;
  SetProperty(c, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
  const std::uint32_t wmHints[9] = {kInputHint | kStateHint, 1, kNormalState};
  SetProperty(c, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);
  // A dialog is not enough: window managers still offer minimise (some resize or maximise)
  // until the Motif hints restrict the functions to move and close.
  SetProperty(c, window_, atoms_.netWmWindowType, XCB_ATOM_ATOM, 32, 1,
              &atoms_.netWmWindowTypeDialog);
  const std::uint32_t motif[5] = {kMwmHintsFunctions | kMwmHintsDecorations,
                                  kMwmFunctionMove | kMwmFunctionClose,
                                  kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu, 0, 0};
  SetProperty(c, window_, atoms_.motifWmHints, atoms_.motifWmHints, 32, 5, motif);
  std::vector<std::uint32_t> icon{kIconWidth, kIconHeight};
  icon.insert(icon.end(), kIconPixels.begin(), kIconPixels.end());
  SetProperty(c, window_, atoms_.netWmIcon, XCB_ATOM_CARDINAL, 32, icon.size(), icon.data());
}

// Shows the window and waits until it is mapped. A window manager maps it in its own time and,
// while it starts or is replaced, may hold the request unanswered (openbox 3.6 keeps one that
// came during its start-up until some other event reaches it) or lose it: so the request is
// repeated every half second, which a window manager that has answered ignores. The events that
// come meanwhile stay queued for the loop.
void X11WindowSystem::ShowAndWait() {
  xcb_connection_t* c = connection_.get();
  const auto giveUp = Clock::now() + kVideoStartTime;
  bool mapped = false;
  for (auto now = Clock::now(); now < giveUp && !mapped;) {
    xcb_map_window(c, window_);
    for (const auto again = now + std::chrono::milliseconds(500); now < again && now < giveUp;
         now = Clock::now()) {
      const auto attributes =
          Ask(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window_));
      mapped = !attributes || attributes->map_state != XCB_MAP_STATE_UNMAPPED;
      if (mapped) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // With no window manager of the EWMH's, nobody gives the window the keyboard: it takes it.
  if (!RootSays(atoms_.netSupportingWmCheck, std::nullopt))
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
}

// Learns how thick the window manager's frame is, waiting briefly, then centres the outer frame
// on the desktop. Returns the outer size.
TSize X11WindowSystem::SettleFrame(TSize client) {
  xcb_connection_t* c = connection_.get();
  const Frame frame = WindowManagerRuns() ? WaitForFrame() : Frame{};
  const FrameExtents& extents = frame.extents;
  // The window manager may have given the client area another size than asked for.
  if (const auto geometry = Ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, window_)))
    client = {geometry->width, geometry->height};
  const TSize outer{client.Width + extents.Left + extents.Right,
                    client.Height + extents.Top + extents.Bottom};
  const auto root = Ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, screen_->root));
  if (!root) return outer;
  const TPoint corner{(root->width - outer.Width) / 2, (root->height - outer.Height) / 2};
  // Where the window manager publishes its frame, it places the frame's corner where the window
  // is moved to (ICCCM, north-west gravity); elsewhere window managers read a move each their
  // own way.
  if (frame.published)
    MoveWindow(corner);
  else
    MoveClientTo({corner.X + extents.Left, corner.Y + extents.Top});
  xcb_flush(c);
  return outer;
}

// The frame as the window manager publishes it when it does, otherwise as the window tree shows
// it; zero when neither comes within 300 ms.
X11WindowSystem::Frame X11WindowSystem::WaitForFrame() {
  const bool published = RootSays(atoms_.netSupported, atoms_.netFrameExtents);
  const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
  for (;;) {
    if (published)
      if (const auto extents = PublishedFrame()) return {*extents, true};
    if (!published)
      if (const auto tree = FrameFromTree()) return {*tree, false};
    if (Clock::now() >= giveUp) return {FrameFromTree().value_or(FrameExtents{}), false};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Whether a window manager runs: a client holds the root window's substructure redirection,
// which only a window manager does.
bool X11WindowSystem::WindowManagerRuns() {
  xcb_connection_t* c = connection_.get();
  const auto root =
      Ask(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, screen_->root));
  return root && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// Whether the root window has `property`, and when `contains` is given, whether that atom list
// holds it.
bool X11WindowSystem::RootSays(xcb_atom_t property, std::optional<xcb_atom_t> contains) {
  xcb_connection_t* c = connection_.get();
  if (property == XCB_ATOM_NONE) return false;
  const auto reply = Ask(c, xcb_get_property_reply,
                         xcb_get_property(c, 0, screen_->root, property, XCB_ATOM_ANY, 0, 4096));
  if (!reply || reply->type == XCB_ATOM_NONE) return false;
  if (!contains) return true;
  if (reply->type != XCB_ATOM_ATOM || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, *contains) != atoms + count;
}

// _NET_FRAME_EXTENTS on the window, once the window manager has set it to something.
std::optional<FrameExtents> X11WindowSystem::PublishedFrame() {
  xcb_connection_t* c = connection_.get();
  const auto reply =
      Ask(c, xcb_get_property_reply,
          xcb_get_property(c, 0, window_, atoms_.netFrameExtents, XCB_ATOM_CARDINAL, 0, 4));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const FrameExtents extents{static_cast<int>(sides[0]), static_cast<int>(sides[1]),
                             static_cast<int>(sides[2]), static_cast<int>(sides[3])};
  if (extents == FrameExtents{}) return std::nullopt;
  return extents;
}

// The frame around the window from the window tree: the window's ancestor just below the root
// against the window's own place. Nothing while the window is a child of the root (no
// reparenting window manager has taken it yet) or when the tree cannot be read (a window manager
// may destroy its frame, or go away, between two requests).
std::optional<FrameExtents> X11WindowSystem::FrameFromTree() {
  xcb_connection_t* c = connection_.get();
  xcb_window_t frame = window_;
  for (;;) {
    const auto tree = Ask(c, xcb_query_tree_reply, xcb_query_tree(c, frame));
    if (!tree) return std::nullopt;
    if (tree->parent == screen_->root || tree->parent == XCB_NONE) break;
    frame = tree->parent;
  }
  if (frame == window_) return std::nullopt;
  const auto outer = Ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, frame));
  const auto inner = Ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, window_));
  const auto at = ClientOrigin();
  if (!outer || !inner || !at) return std::nullopt;
  return FrameExtentsAround({outer->x, outer->y}, {outer->width, outer->height},
                            outer->border_width, *at, {inner->width, inner->height});
}

// Where the window's client area is on the root window; nothing when it cannot be read.
std::optional<TPoint> X11WindowSystem::ClientOrigin() {
  xcb_connection_t* c = connection_.get();
  const auto at = Ask(c, xcb_translate_coordinates_reply,
                      xcb_translate_coordinates(c, window_, screen_->root, 0, 0));
  if (!at) return std::nullopt;
  return TPoint{at->dst_x, at->dst_y};
}

void X11WindowSystem::MoveWindow(TPoint corner) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(corner.X),
                                  static_cast<std::uint32_t>(corner.Y)};
  xcb_configure_window(connection_.get(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                       values);
}

// Asks for the client area at `wanted` on the root window. Window managers without the frame
// extents read the position of a move differently (the frame's corner, the client's, less their
// border), so each of a few rounds asks again, off by what the last one missed by.
void X11WindowSystem::MoveClientTo(TPoint wanted) {
  auto at = ClientOrigin();
  TPoint request = wanted;
  for (int round = 0; round < 3 && at && *at != wanted; ++round) {
    MoveWindow(request);
    const auto landed = WaitForMove(*at);
    if (!landed || *landed == *at) return;  // refused, or not yet: it stays where it is
    request = {request.X + wanted.X - landed->X, request.Y + wanted.Y - landed->Y};
    at = landed;
  }
}

// Where the client area is once it has left `from`, or after a bounded wait.
std::optional<TPoint> X11WindowSystem::WaitForMove(TPoint from) {
  const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
  for (;;) {
    const auto at = ClientOrigin();
    if (!at || *at != from || Clock::now() >= giveUp) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void X11WindowSystem::HideWindow() {
  if (window_ == XCB_NONE) return;
  xcb_unmap_window(connection_.get(), window_);
  xcb_flush(connection_.get());
}

void X11WindowSystem::Present(TCanvas& canvas, bool full) {
  if (presenter_) presenter_->Present(canvas, full);
}

// The presenter's connection is the render thread's to use under the canvas lock: nothing for
// the UI thread to do.
void X11WindowSystem::FrameReady(TCanvas& canvas) {
  if (presenter_) presenter_->Present(canvas, false);
}

// Every event arrives on the connection's socket; a terminating signal, on whichever thread it
// came, ends the wait through wake_.
std::optional<WindowEvent> X11WindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  xcb_connection_t* c = connection_.get();
  for (;;) {
    if (wake_->TakeSignal()) return WindowEvent{WindowEvent::Kind::Close};
    while (const XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)})
      if (auto translated = OnEvent(*event)) return translated;
    if (xcb_connection_has_error(c)) ReportConnectionLost();
    xcb_flush(c);
    pollfd watched[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_->Descriptor(), POLLIN, 0}};
    int ready = PollUntil(watched, until);
    // A signal ends the wait early; the loop's first look takes it.
    if (ready < 0 && errno == EINTR) ready = 0;
    if (ready < 0) throw PlatformError("cannot wait for the X display");
    if ((watched[1].revents & POLLIN) != 0) wake_->Drain();
    if (ready == 0 && until && Clock::now() >= *until) return std::nullopt;
  }
}

std::optional<WindowEvent> X11WindowSystem::OnEvent(const xcb_generic_event_t& event) {
  switch (event.response_type & kEventType) {
    case XCB_KEY_PRESS: {
      // Held keys repeat as the server sends them: each press reaches the form.
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
      return WindowEvent{WindowEvent::Kind::Key, VirtualKeyFromXKeysym(KeysymOf(key.detail)),
                         ShiftStateFromX(key.state)};
    }
    case XCB_EXPOSE:
      // The last of a series; the form then sends the whole canvas again.
      if (reinterpret_cast<const xcb_expose_event_t&>(event).count == 0)
        return WindowEvent{WindowEvent::Kind::Expose};
      return std::nullopt;
    case XCB_CLIENT_MESSAGE:
      return OnClientMessage(reinterpret_cast<const xcb_client_message_event_t&>(event));
    case XCB_DESTROY_NOTIFY:
      // Destroyed by someone else (xdotool windowclose): the program ends as on a close.
      if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window != window_)
        return std::nullopt;
      window_ = XCB_NONE;
      return WindowEvent{WindowEvent::Kind::Close};
    case XCB_MAPPING_NOTIFY:
      if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request ==
          XCB_MAPPING_KEYBOARD)
        ReadKeyboardMapping();
      return std::nullopt;
    default:  // the server's errors for our requests among them: nothing here could mend them
      return std::nullopt;
  }
}

std::optional<WindowEvent> X11WindowSystem::OnClientMessage(
    const xcb_client_message_event_t& message) {
  if (message.type != atoms_.wmProtocols || message.format != 32) return std::nullopt;
  const xcb_atom_t protocol = message.data.data32[0];
  if (protocol == atoms_.wmDeleteWindow) return WindowEvent{WindowEvent::Kind::Close};
  if (protocol == atoms_.netWmPing) {
    // Answered to the root window, for the window manager to see the program is alive.
    xcb_client_message_event_t pong = message;
    pong.window = screen_->root;
    xcb_send_event(connection_.get(), 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&pong));
  }
  return std::nullopt;
}

void X11WindowSystem::ReadKeyboardMapping() {
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  minKeycode_ = setup->min_keycode;
  const auto mapping =
      Ask(c, xcb_get_keyboard_mapping_reply,
          xcb_get_keyboard_mapping(
              c, setup->min_keycode,
              static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)));
  if (!mapping) return;
  perKeycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
}

// The key's first keysym in the mapping, the unshifted one, as the key is named whatever the
// modifiers (letters lower case); its second where it has no first.
xcb_keysym_t X11WindowSystem::KeysymOf(xcb_keycode_t keycode) const {
  if (keycode < minKeycode_ || perKeycode_ <= 0) return 0;
  const std::size_t at = static_cast<std::size_t>(keycode - minKeycode_) * perKeycode_;
  if (at >= keysyms_.size()) return 0;
  if (keysyms_[at] != 0 || perKeycode_ < 2) return keysyms_[at];
  return keysyms_[at + 1];
}

TVirtualKey VirtualKeyFromXKeysym(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return static_cast<TVirtualKey>('A' + (keysym - 'a'));
  if (keysym >= 'A' && keysym <= 'Z') return static_cast<TVirtualKey>(keysym);
  if (keysym >= '0' && keysym <= '9') return static_cast<TVirtualKey>(keysym);
  if (keysym >= 0xffbe && keysym <= 0xffc9) return static_cast<TVirtualKey>(112 + keysym - 0xffbe);
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return static_cast<TVirtualKey>(96 + keysym - 0xffb0);
  switch (keysym) {
    case 0xff08: return vkBack;     // BackSpace
    case 0xff09:                    // Tab
    case 0xfe20: return vkTab;      // ISO_Left_Tab (Shift+Tab)
    case 0xff0d:                    // Return
    case 0xff8d: return vkReturn;   // KP_Enter
    case 0xffe1:                    // Shift_L
    case 0xffe2: return vkShift;    // Shift_R
    case 0xffe3:                    // Control_L
    case 0xffe4: return vkControl;  // Control_R
    case 0xffe9:                    // Alt_L
    case 0xffea:                    // Alt_R
    case 0xfe03: return vkMenu;     // ISO_Level3_Shift (AltGr)
    case 0xff13: return 19;         // Pause
    case 0xffe5: return 20;         // Caps_Lock
    case 0xff1b: return vkEscape;   // Escape
    case 0x0020: return vkSpace;    // space
    case 0xff55: return 33;         // Prior (Page Up)
    case 0xff56: return 34;         // Next (Page Down)
    case 0xff57: return 35;         // End
    case 0xff50: return 36;         // Home
    case 0xff51: return vkLeft;     // Left
    case 0xff52: return vkUp;       // Up
    case 0xff53: return vkRight;    // Right
    case 0xff54: return vkDown;     // Down
    case 0xff61: return 44;         // Print
    case 0xff63: return 45;         // Insert
    case 0xffff: return 46;         // Delete
    case 0xffeb: return 91;         // Super_L
    case 0xffec: return 92;         // Super_R
    case 0xff67:
      return 93;  // Menu
    // The keypad names its keys by their digit whatever Num Lock says.
    case 0xff9e: return 96;   // KP_Insert
    case 0xff9c: return 97;   // KP_End
    case 0xff99: return 98;   // KP_Down
    case 0xff9b: return 99;   // KP_Next
    case 0xff96: return 100;  // KP_Left
    case 0xff9d: return 101;  // KP_Begin
    case 0xff98: return 102;  // KP_Right
    case 0xff95: return 103;  // KP_Home
    case 0xff97: return 104;  // KP_Up
    case 0xff9a: return 105;  // KP_Prior
    case 0xffaa: return 106;  // KP_Multiply
    case 0xffab: return 107;  // KP_Add
    case 0xffad: return 109;  // KP_Subtract
    case 0xffae:              // KP_Decimal
    case 0xff9f: return 110;  // KP_Delete
    case 0xffaf: return 111;  // KP_Divide
    case 0xff7f: return 144;  // Num_Lock
    case 0xff14: return 145;  // Scroll_Lock
    case 0x003b: return 186;  // semicolon
    case 0x003d: return 187;  // equal
    case 0x002c: return 188;  // comma
    case 0x002d: return 189;  // minus
    case 0x002e: return 190;  // period
    case 0x002f: return 191;  // slash
    case 0x0060: return 192;  // grave
    case 0x005b: return 219;  // bracketleft
    case 0x005c: return 220;  // backslash
    case 0x005d: return 221;  // bracketright
    case 0x0027: return 222;  // apostrophe
    default: return 0;
  }
}

TShiftState ShiftStateFromX(std::uint16_t state) {
  TShiftState shift = 0;
  if (state & XCB_MOD_MASK_SHIFT) shift |= ssShift;
  if (state & XCB_MOD_MASK_1) shift |= ssAlt;
  if (state & XCB_MOD_MASK_CONTROL) shift |= ssCtrl;
  return shift;
}
