#pragma once

#include <SDL2/SDL_keycode.h>

#include "platform/Types.h"

// The virtual-key code of an SDL key, as the form's key handler expects it; 0 where there is none.
TVirtualKey VirtualKeyFromSdl(SDL_Keycode key);

// The modifier state of an SDL key event.
TShiftState ShiftStateFromSdl(Uint16 mod);
