#pragma once

#include <windows.h>

#include <optional>

#include "platform/WindowSystem.h"

// Which modifiers are held, as the keyboard state reports them (GetKeyState's high bit).
struct HeldModifiers {
  bool shift = false, ctrl = false, alt = false;
};

// The key event for a window message: WM_KEYDOWN and WM_SYSKEYDOWN (keys with Alt held, and
// F10) carry the virtual-key code, auto-repeats included; nothing for any other message.
std::optional<WindowEvent> KeyEventFromMessage(UINT message, WPARAM virtualKey, HeldModifiers held);

// The modifiers held now, for the message being handled.
HeldModifiers HeldModifiersNow();
