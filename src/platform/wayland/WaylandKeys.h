#pragma once

#include <cstdint>

#include "platform/Types.h"

// The virtual-key code of a key press, as the form's key handler expects it (the same codes as on
// X11, Windows and the web: letters and digits as upper-case ASCII, Left 37, Escape 27, ...), from
// the keysym the compositor's keymap gives the key (xkbcommon's xkb_keysym_t). 0 where there is
// none. Shift+Tab gives ISO_Left_Tab, which is Tab here, as the form expects.
TVirtualKey VirtualKeyFromKeysym(std::uint32_t keysym);

// The form's modifier state from whether Shift, Alt and Ctrl are in effect.
TShiftState ShiftStateFrom(bool shift, bool alt, bool ctrl);
