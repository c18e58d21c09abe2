/*
 * Turns key-down messages into key events; the caller passes the modifiers in, so the translation
 * itself reads no keyboard state.
 */
#include "Win32Keys.h"

std::optional<WindowEvent> KeyEventFromMessage(UINT message, WPARAM virtualKey,
                                               HeldModifiers held) {
  if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return std::nullopt;
  TShiftState shift = 0;
  if (held.shift) shift |= ssShift;
  if (held.ctrl) shift |= ssCtrl;
  if (held.alt) shift |= ssAlt;
  return WindowEvent{WindowEvent::Kind::Key, static_cast<TVirtualKey>(virtualKey & 0xFFFF), shift};
}

HeldModifiers HeldModifiersNow() {
  // GetKeyState follows the messages this thread has taken from its queue, not the keys at this
  // instant.
  const auto down = [](int key) { return (::GetKeyState(key) & 0x8000) != 0; };
  return {down(VK_SHIFT), down(VK_CONTROL), down(VK_MENU)};
}
