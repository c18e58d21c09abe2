// SDL's keys and modifiers as the form's key handler sees them: the desktop's virtual-key codes.
#include "platform/sdl/SdlKeys.h"

#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include <array>

namespace {

// Pins the mapping key by key. SDL gives a letter key its lower-case character, so SDLK_a is 97,
// which on the desktop side is the code of keypad 1; letters must therefore come out upper case.
// Keypad digits stay apart from the top row (96 against '0'), while both Enter keys, and the left
// and right modifiers, share one code. The function keys run from 112 to 123 for F12; a key with
// no counterpart gives 0.
TEST(VirtualKeyFromSdl, GivesTheDesktopsCodes) {
  struct Case {
    SDL_Keycode sdl;
    TVirtualKey expected;
  };
  // The array takes its length from the rows, so a key can be added without touching a count.
  for (const Case c : std::to_array<Case>({
           {SDLK_LEFT, vkLeft},
           {SDLK_UP, vkUp},
           {SDLK_RIGHT, vkRight},
           {SDLK_DOWN, vkDown},
           {SDLK_ESCAPE, vkEscape},
           {SDLK_a, 'A'},
           {SDLK_z, 'Z'},
           {SDLK_0, '0'},
           {SDLK_9, '9'},
           {SDLK_F1, 112},
           {SDLK_F12, 123},
           {SDLK_F13, 0},
           {SDLK_KP_0, 96},
           {SDLK_KP_1, 97},
           {SDLK_KP_9, 105},
           {SDLK_KP_MULTIPLY, 106},
           {SDLK_KP_ENTER, vkReturn},
           {SDLK_RETURN, vkReturn},
           {SDLK_SPACE, vkSpace},
           {SDLK_TAB, vkTab},
           {SDLK_BACKSPACE, vkBack},
           {SDLK_LSHIFT, vkShift},
           {SDLK_RSHIFT, vkShift},
           {SDLK_LCTRL, vkControl},
           {SDLK_RCTRL, vkControl},
           {SDLK_LALT, vkMenu},
           {SDLK_RALT, vkMenu},
           {SDLK_LGUI, 91},
           {SDLK_PAGEDOWN, 34},
           {SDLK_HOME, 36},
           {SDLK_DELETE, 46},
           {SDLK_SEMICOLON, 186},
           {SDLK_SLASH, 191},
           {SDLK_QUOTE, 222},
           {SDLK_UNKNOWN, 0},
           {SDLK_AUDIOMUTE, 0},
           {SDLK_COLON, 0},  // a shifted character with no key of its own
       }))
    EXPECT_EQ(VirtualKeyFromSdl(c.sdl), c.expected) << SDL_GetKeyName(c.sdl);
}

// Left and right modifiers are separate bits in SDL and must fold into one flag each; lock bits
// must neither add a flag nor hide one, as Caps Lock with right Shift still gives ssShift.
TEST(ShiftStateFromSdl, EitherSideCountsAndLocksDoNot) {
  struct Case {
    Uint16 mod;
    TShiftState expected;
  };
  for (const Case c : std::to_array<Case>({
           {KMOD_NONE, 0},
           {KMOD_LSHIFT, ssShift},
           {KMOD_RSHIFT, ssShift},
           {KMOD_LCTRL, ssCtrl},
           {KMOD_RCTRL, ssCtrl},
           {KMOD_LALT, ssAlt},
           {KMOD_RALT, ssAlt},
           {KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, ssShift | ssCtrl | ssAlt},
           {KMOD_NUM | KMOD_CAPS | KMOD_SCROLL, 0},
           {KMOD_GUI | KMOD_MODE, 0},
           {KMOD_CAPS | KMOD_RSHIFT, ssShift},
       }))
    EXPECT_EQ(int{ShiftStateFromSdl(c.mod)}, int{c.expected})
        << "modifiers 0x" << std::hex << c.mod;
}

}  // namespace
