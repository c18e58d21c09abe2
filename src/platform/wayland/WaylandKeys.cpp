/*
 * Maps xkbcommon keysyms to the form's virtual-key codes, and three modifier flags to its shift
 * state. Contiguous ranges are computed by offset first, and the remaining keys go through a
 * switch. Both functions are pure: they depend on their arguments alone and keep no state.
 */
#include "WaylandKeys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

TVirtualKey VirtualKeyFromKeysym(std::uint32_t keysym) {
  // Lower case folds to upper, so b and B both give 66; whether Shift was down is told by the
  // shift state alone.
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z)
    return static_cast<TVirtualKey>('A' + (keysym - XKB_KEY_a));
  // These keysyms equal their ASCII codes, so the value passes unchanged.
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return static_cast<TVirtualKey>(keysym);
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return static_cast<TVirtualKey>(keysym);
  // F1 gives 112 and F12 gives 123; F13 and beyond fall through to 0.
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F12)
    return static_cast<TVirtualKey>(112 + (keysym - XKB_KEY_F1));
  // Keypad digits keep codes apart from the top row's: KP_7 gives 103, while 7 gives 55. With Num
  // Lock off the same key usually sends KP_Home, handled below as Home.
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9)
    return static_cast<TVirtualKey>(96 + (keysym - XKB_KEY_KP_0));
  switch (keysym) {
    case XKB_KEY_BackSpace: return vkBack;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return vkTab;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return vkReturn;
    // Left and right Shift, Control and Alt share one code each, unlike the two Super keys below.
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return vkShift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return vkControl;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R: return vkMenu;
    case XKB_KEY_Pause: return 19;
    case XKB_KEY_Caps_Lock: return 20;
    case XKB_KEY_Escape: return vkEscape;
    case XKB_KEY_space: return vkSpace;
    case XKB_KEY_Page_Up:
    case XKB_KEY_KP_Page_Up: return 33;
    case XKB_KEY_Page_Down:
    case XKB_KEY_KP_Page_Down: return 34;
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return 35;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return 36;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return vkLeft;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return vkUp;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return vkRight;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return vkDown;
    case XKB_KEY_Print: return 44;
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert: return 45;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return 46;
    case XKB_KEY_Super_L: return 91;
    case XKB_KEY_Super_R: return 92;
    case XKB_KEY_Menu: return 93;
    case XKB_KEY_KP_Multiply: return 106;
    case XKB_KEY_KP_Add: return 107;
    case XKB_KEY_KP_Subtract: return 109;
    case XKB_KEY_KP_Decimal: return 110;
    case XKB_KEY_KP_Divide: return 111;
    case XKB_KEY_Num_Lock: return 144;
    case XKB_KEY_Scroll_Lock: return 145;
    // From here on, the two symbols that share a key on a US layout share a code, so Shift does
    // not change it: semicolon and colon both give 186. The match is by symbol, not by key
    // position, so other layouts reach these codes from other keys.
    case XKB_KEY_semicolon:
    case XKB_KEY_colon: return 186;
    case XKB_KEY_equal:
    case XKB_KEY_plus: return 187;
    case XKB_KEY_comma:
    case XKB_KEY_less: return 188;
    case XKB_KEY_minus:
    case XKB_KEY_underscore: return 189;
    case XKB_KEY_period:
    case XKB_KEY_greater: return 190;
    case XKB_KEY_slash:
    case XKB_KEY_question: return 191;
    case XKB_KEY_grave:
    case XKB_KEY_asciitilde: return 192;
    case XKB_KEY_bracketleft:
    case XKB_KEY_braceleft: return 219;
    case XKB_KEY_backslash:
    case XKB_KEY_bar: return 220;
    case XKB_KEY_bracketright:
    case XKB_KEY_braceright: return 221;
    case XKB_KEY_apostrophe:
    case XKB_KEY_quotedbl: return 222;
    // Shifted digits such as the exclamation mark, and accented letters, end here.
    default: return 0;
  }
}

// The flags combine: Shift with Ctrl gives ssShift | ssCtrl, and no modifier gives 0.
TShiftState ShiftStateFrom(bool shift, bool alt, bool ctrl) {
  TShiftState state = 0;
  if (shift) state |= ssShift;
  if (alt) state |= ssAlt;
  if (ctrl) state |= ssCtrl;
  return state;
}
