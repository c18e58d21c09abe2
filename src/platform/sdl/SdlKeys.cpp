/*
 * Maps SDL's key codes to virtual-key codes, consecutive runs by arithmetic and the rest through a
 * switch, and folds SDL's modifier bits into a shift state. Both functions depend on their
 * arguments alone.
 */
#include "SdlKeys.h"

TVirtualKey VirtualKeyFromSdl(SDL_Keycode key) {
  // SDL's letter codes are lowercase ASCII, the results uppercase: SDLK_c gives 'A' + 2, which is
  // 'C'.
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<TVirtualKey>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<TVirtualKey>('0' + (key - SDLK_0));
  // F5 gives 112 + 4 = 116. SDL's codes for F13 and up do not follow on from F12, so they end at
  // 0.
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<TVirtualKey>(112 + (key - SDLK_F1));
  // SDL places keypad 0 after keypad 9, so it cannot join this run and has its own case below.
  // Keypad 5 gives 97 + 4 = 101.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<TVirtualKey>(97 + (key - SDLK_KP_1));
  switch (key) {
    case SDLK_BACKSPACE: return vkBack;
    case SDLK_TAB: return vkTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return vkReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return vkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return vkControl;
    case SDLK_LALT:
    case SDLK_RALT: return vkMenu;
    case SDLK_PAUSE: return 19;
    case SDLK_CAPSLOCK: return 20;
    case SDLK_ESCAPE: return vkEscape;
    case SDLK_SPACE: return vkSpace;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return vkLeft;
    case SDLK_UP: return vkUp;
    case SDLK_RIGHT: return vkRight;
    case SDLK_DOWN: return vkDown;
    case SDLK_PRINTSCREEN: return 44;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    case SDLK_LGUI: return 91;
    case SDLK_RGUI: return 92;
    case SDLK_APPLICATION: return 93;
    case SDLK_KP_0: return 96;
    case SDLK_KP_MULTIPLY: return 106;
    case SDLK_KP_PLUS: return 107;
    case SDLK_KP_MINUS: return 109;
    case SDLK_KP_PERIOD: return 110;
    case SDLK_KP_DIVIDE: return 111;
    case SDLK_NUMLOCKCLEAR: return 144;
    case SDLK_SCROLLLOCK: return 145;
    case SDLK_SEMICOLON: return 186;
    case SDLK_EQUALS: return 187;
    case SDLK_COMMA: return 188;
    case SDLK_MINUS: return 189;
    case SDLK_PERIOD: return 190;
    case SDLK_SLASH: return 191;
    case SDLK_BACKQUOTE: return 192;
    case SDLK_LEFTBRACKET: return 219;
    case SDLK_BACKSLASH: return 220;
    case SDLK_RIGHTBRACKET: return 221;
    case SDLK_QUOTE: return 222;
    // Letters outside a to z, such as an accented one on its own key, end here too.
    default: return 0;
  }
}

// Each KMOD mask tested covers the left and the right key, so either sets the bit. Caps Lock and
// Num Lock are dropped.
TShiftState ShiftStateFromSdl(Uint16 mod) {
  TShiftState shift = 0;
  if (mod & KMOD_SHIFT) shift |= ssShift;
  if (mod & KMOD_ALT) shift |= ssAlt;
  if (mod & KMOD_CTRL) shift |= ssCtrl;
  return shift;
}
