#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "WaylandHandles.h"
#include "platform/WindowSystem.h"

struct wl_array;
struct wl_keyboard;
struct wl_seat;
struct wl_surface;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

void DestroyWayland(xkb_context* context);
void DestroyWayland(xkb_keymap* keymap);
void DestroyWayland(xkb_state* state);

// When a held key repeats: after the compositor's delay, then at its rate; one repeat at a time,
// never a burst to catch up with a late UI thread. Until the compositor says otherwise, 25 a
// second after 600 ms, as X servers repeat.
class KeyRepeat {
 public:
  using Clock = std::chrono::steady_clock;

  // From wl_keyboard.repeat_info: `rate` keys a second (0: no repeat), `delay` milliseconds.
  void SetRate(std::int32_t rate, std::int32_t delay);
  // A key went down at `now`; `repeats` where the keymap says it does.
  void Pressed(std::uint32_t key, bool repeats, Clock::time_point now);
  void Released(std::uint32_t key);
  void Stop() { key_.reset(); }

  // When the held key repeats next; nothing while none does.
  std::optional<Clock::time_point> Due() const;
  // The held key, when its repeat is due by `now`.
  std::optional<std::uint32_t> Take(Clock::time_point now);

 private:
  std::chrono::milliseconds delay_{600};
  std::chrono::milliseconds every_{40};  // zero: no repeat
  std::optional<std::uint32_t> key_;
  Clock::time_point at_{};
};

// The seat's keyboard: the compositor's keymap through xkbcommon, each key press queued as the
// form's key event, and a held key repeated at the compositor's repeat_info (Wayland leaves
// repeating to the client). A seat without a keyboard, or no seat at all, gives no keys.
// UI thread only.
class WaylandKeyboard {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens to `seat` (owned by the window system, bound at version 4 or more for repeat_info,
  // which version 1 to 3 lack: then keys repeat at 25 a second after 600 ms, as X servers do).
  // Key events go to the back of `events`.
  WaylandKeyboard(wl_seat* seat, std::deque<WindowEvent>& events);
  ~WaylandKeyboard();
  WaylandKeyboard(const WaylandKeyboard&) = delete;
  WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

  // When the held key repeats next; nothing while none repeats.
  std::optional<Clock::time_point> RepeatDue() const;

  // Queues the held key's repeat when it is due by `now`: one, never a burst to catch up.
  void Repeat(Clock::time_point now);

 private:
  static void Capabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
  static void Name(void*, wl_seat*, const char*) {}
  static void Keymap(void* data, wl_keyboard* keyboard, std::uint32_t format, std::int32_t fd,
                     std::uint32_t size);
  static void Enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void Leave(void* data, wl_keyboard* keyboard, std::uint32_t serial, wl_surface* surface);
  static void Key(void* data, wl_keyboard* keyboard, std::uint32_t serial, std::uint32_t time,
                  std::uint32_t key, std::uint32_t state);
  static void Modifiers(void* data, wl_keyboard* keyboard, std::uint32_t serial,
                        std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                        std::uint32_t group);
  static void RepeatInfo(void* data, wl_keyboard* keyboard, std::int32_t rate, std::int32_t delay);

  void Press(std::uint32_t key);
  WindowEvent EventFor(std::uint32_t key) const;

  wl_seat* seat_;
  std::deque<WindowEvent>& events_;
  WaylandPtr<xkb_context> context_;
  WaylandPtr<xkb_state> state_;  // before the keymap it uses
  WaylandPtr<xkb_keymap> keymap_;
  WaylandPtr<wl_keyboard> keyboard_;
  KeyRepeat repeat_;  // of xkb key codes (evdev's + 8)
};
