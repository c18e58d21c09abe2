/*
 * Turns a seat's keyboard events into queued key events. The seat's capabilities create or drop
 * the keyboard, its keymap event builds the xkbcommon state, modifier events keep that state
 * current, and a press is translated through it. KeyRepeat holds only the key and time of the next
 * repeat; the window system polls RepeatDue and calls Repeat, which translates the held key
 * afresh.
 */
#include "WaylandKeyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

#include "WaylandKeys.h"
#include "platform/posix/FileDescriptor.h"

namespace {
// Evdev key codes are xkb's less 8.
constexpr std::uint32_t kEvdevToXkb = 8;
}  // namespace

void DestroyWayland(xkb_context* context) {
  xkb_context_unref(context);
}
void DestroyWayland(xkb_keymap* keymap) {
  xkb_keymap_unref(keymap);
}
void DestroyWayland(xkb_state* state) {
  xkb_state_unref(state);
}

WaylandKeyboard::WaylandKeyboard(wl_seat* seat, std::deque<WindowEvent>& events)
    : seat_(seat), events_(events), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  // Without xkbcommon's context keys cannot be read; the window works without them.
  if (!context_) return;
  // xkbcommon's own words go nowhere: a keymap it cannot read is one without keys.
  xkb_context_set_log_level(context_.get(), XKB_LOG_LEVEL_CRITICAL);
  xkb_context_set_log_fn(context_.get(), [](xkb_context*, xkb_log_level, const char*, va_list) {});
  // libwayland keeps the pointers to the listener and to this object, so the listener is static
  // and the object must stay at its address.
  static const wl_seat_listener listener{&Capabilities, &Name};
  wl_seat_add_listener(seat_, &listener, this);
}

WaylandKeyboard::~WaylandKeyboard() = default;

// Comes again whenever the seat's devices change; a keyboard already held is kept, not bound
// twice.
void WaylandKeyboard::Capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto* self = static_cast<WaylandKeyboard*>(data);
  const bool has = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (has && !self->keyboard_) {
    self->keyboard_.reset(wl_seat_get_keyboard(seat));
    static const wl_keyboard_listener listener{&Keymap, &Enter,     &Leave,
                                               &Key,    &Modifiers, &RepeatInfo};
    wl_keyboard_add_listener(self->keyboard_.get(), &listener, self);
  } else if (!has && self->keyboard_) {
    self->keyboard_.reset();
    // No release will come from a keyboard that is gone, so the held key would repeat on.
    self->repeat_.Stop();
  }
}

void WaylandKeyboard::Keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                             std::uint32_t size) {
  auto* self = static_cast<WaylandKeyboard*>(data);
  const FileDescriptor owned(fd);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  // The text ends in a zero byte within `size`; the length given stops at it either way.
  WaylandPtr<xkb_keymap> keymap(
      xkb_keymap_new_from_buffer(self->context_.get(), static_cast<const char*>(text),
                                 strnlen(static_cast<const char*>(text), size),
                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  // The compiled keymap does not refer to the text, so the mapping can go now.
  munmap(text, size);
  if (!keymap) return;
  WaylandPtr<xkb_state> state(xkb_state_new(keymap.get()));
  if (!state) return;
  // Both new objects exist by now: a keymap that fails above leaves the old pair in use. The old
  // state goes before the keymap it was made from.
  self->state_.reset();
  self->keymap_ = std::move(keymap);
  self->state_ = std::move(state);
  self->repeat_.Stop();
}

// Once focus is lost, the held key's release is not sent here.
void WaylandKeyboard::Leave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  static_cast<WaylandKeyboard*>(data)->repeat_.Stop();
}

void WaylandKeyboard::Key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                          std::uint32_t state) {
  auto* self = static_cast<WaylandKeyboard*>(data);
  // Escape is 1 in evdev and 9 here. Press and release must both use the shifted code, since
  // KeyRepeat compares them.
  const std::uint32_t code = key + kEvdevToXkb;
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) {
    self->Press(code);
  } else {
    self->repeat_.Released(code);
  }
}

void WaylandKeyboard::Press(std::uint32_t code) {
  // Without a keymap a press is dropped and starts no repeat.
  if (!state_) return;
  events_.push_back(EventFor(code));
  repeat_.Pressed(code, xkb_keymap_key_repeats(keymap_.get(), code) != 0, Clock::now());
}

// Needs state_ set. It reads the modifiers as they are at the call: with Shift let go while Left
// is held, later repeats carry no Shift. A key without a single keysym still gives an event, with
// code 0.
WindowEvent WaylandKeyboard::EventFor(std::uint32_t code) const {
  const auto active = [this](const char* name) {
    // The answer is negative for a modifier the keymap lacks, hence the comparison with zero.
    return xkb_state_mod_name_is_active(state_.get(), name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  return WindowEvent{WindowEvent::Kind::Key,
                     VirtualKeyFromKeysym(xkb_state_key_get_one_sym(state_.get(), code)),
                     ShiftStateFrom(active(XKB_MOD_NAME_SHIFT), active(XKB_MOD_NAME_ALT),
                                    active(XKB_MOD_NAME_CTRL))};
}

// The state follows these masks alone, not the key presses; the group is applied as the locked
// layout.
void WaylandKeyboard::Modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                                std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto* self = static_cast<WaylandKeyboard*>(data);
  if (self->state_)
    xkb_state_update_mask(self->state_.get(), depressed, latched, locked, 0, 0, group);
}

void WaylandKeyboard::RepeatInfo(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
  static_cast<WaylandKeyboard*>(data)->repeat_.SetRate(rate, delay);
}

std::optional<WaylandKeyboard::Clock::time_point> WaylandKeyboard::RepeatDue() const {
  return repeat_.Due();
}

void WaylandKeyboard::Repeat(Clock::time_point now) {
  if (const auto key = repeat_.Take(now); key && state_) events_.push_back(EventFor(*key));
}

void KeyRepeat::SetRate(std::int32_t rate, std::int32_t delay) {
  // Nonsense is taken as no repeat.
  if (rate <= 0 || delay < 0) {
    every_ = std::chrono::milliseconds(0);
    key_.reset();
    return;
  }
  // 25 a second gives 40 ms and 30 gives 33. The rate is capped at 1000, so the interval never
  // falls to 0, which means no repeat.
  every_ = std::chrono::milliseconds(std::max(1, 1000 / std::min(rate, 1000)));
  delay_ = std::chrono::milliseconds(delay);
}

// The latest press takes over; one that does not repeat ends the earlier key's repeat.
void KeyRepeat::Pressed(std::uint32_t key, bool repeats, Clock::time_point now) {
  if (!repeats || every_.count() == 0) {
    key_.reset();
    return;
  }
  key_ = key;
  at_ = now + delay_;
}

void KeyRepeat::Released(std::uint32_t key) {
  // With Left held and then Right, letting go of Left leaves Right repeating.
  if (key_ == key) key_.reset();
}

std::optional<KeyRepeat::Clock::time_point> KeyRepeat::Due() const {
  if (!key_) return std::nullopt;
  return at_;
}

std::optional<std::uint32_t> KeyRepeat::Take(Clock::time_point now) {
  if (!key_ || now < at_) return std::nullopt;
  at_ += every_;
  // With a repeat due at 600 ms and 40 ms between, a call at 610 sets the next to 640, keeping the
  // rhythm; a call at 700 finds 640 past and sets 740, skipping those missed.
  if (at_ <= now) at_ = now + every_;
  return key_;
}
