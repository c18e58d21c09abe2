#include "platform/wayland/WaylandKeyboard.h"
#include "platform/wayland/WaylandKeys.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

// The keysyms a keymap gives, from xkbcommon's own names, to the codes the form's handlers take.
TEST(WaylandKeys, GivesTheFormsVirtualKeysByKeysym) {
  struct Case {
    const char* keysym;
    TVirtualKey key;
  };
  const Case cases[] = {
      {"Left", vkLeft},
      {"Up", vkUp},
      {"Right", vkRight},
      {"Down", vkDown},
      {"KP_Left", vkLeft},
      {"KP_Down", vkDown},
      {"Escape", vkEscape},
      {"Tab", vkTab},
      {"ISO_Left_Tab", vkTab},  // Shift+Tab
      {"Return", vkReturn},
      {"space", vkSpace},
      {"a", 'A'},
      {"Z", 'Z'},
      {"7", '7'},
      {"F1", 112},
      {"F12", 123},
      {"KP_0", 96},
      {"Shift_L", vkShift},
      {"Control_R", vkControl},
      {"Alt_L", vkMenu},
      {"Delete", 46},
      {"comma", 188},
      {"less", 188},
      {"eacute", 0},
      {"XF86AudioMute", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    const xkb_keysym_t keysym = xkb_keysym_from_name(c.keysym, XKB_KEYSYM_NO_FLAGS);
    ASSERT_NE(keysym, XKB_KEY_NoSymbol);
    EXPECT_EQ(VirtualKeyFromKeysym(keysym), c.key);
  }
}

// Through a real keymap, as the compositor hands it over: the arrows by their evdev codes, and a
// layout where the letters move (French AZERTY: the key US calls Q types A).
TEST(WaylandKeys, ReadsKeysThroughTheCompositorsKeymap) {
  const auto context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
  ASSERT_TRUE(context);
  const xkb_rule_names french{"evdev", "pc105", "fr", "", ""};
  const auto keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>(
      xkb_keymap_new_from_names(context.get(), &french, XKB_KEYMAP_COMPILE_NO_FLAGS),
      &xkb_keymap_unref);
  ASSERT_TRUE(keymap);
  const auto state = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>(
      xkb_state_new(keymap.get()), &xkb_state_unref);
  constexpr xkb_keycode_t kEvdev = 8;
  const auto key = [&](xkb_keycode_t evdev) {
    return VirtualKeyFromKeysym(xkb_state_key_get_one_sym(state.get(), evdev + kEvdev));
  };
  EXPECT_EQ(key(105), vkLeft);
  EXPECT_EQ(key(103), vkUp);
  EXPECT_EQ(key(106), vkRight);
  EXPECT_EQ(key(108), vkDown);
  EXPECT_EQ(key(1), vkEscape);
  EXPECT_EQ(key(16), 'A');  // Q on a US keyboard
  // Held keys repeat where the keymap says so; modifiers do not.
  EXPECT_TRUE(xkb_keymap_key_repeats(keymap.get(), 105 + kEvdev));
  EXPECT_FALSE(xkb_keymap_key_repeats(keymap.get(), 42 + kEvdev));  // Shift
}

TEST(WaylandKeys, GivesTheModifiersInTheFormsTerms) {
  EXPECT_EQ(ShiftStateFrom(false, false, false), 0);
  EXPECT_EQ(ShiftStateFrom(true, false, false), ssShift);
  EXPECT_EQ(ShiftStateFrom(true, true, true), ssShift | ssAlt | ssCtrl);
}

}  // namespace

namespace {

using Clock = KeyRepeat::Clock;
using std::chrono::milliseconds;

// A held key repeats after the compositor's delay, then at its rate, each repeat once: a late UI
// thread gets one, not a burst.
TEST(KeyRepeat, RepeatsAHeldKeyAtTheCompositorsRateAfterItsDelay) {
  const Clock::time_point t0{};
  KeyRepeat repeat;
  repeat.SetRate(25, 600);
  repeat.Pressed(113, true, t0);
  EXPECT_EQ(repeat.Due(), t0 + milliseconds(600));
  EXPECT_EQ(repeat.Take(t0 + milliseconds(599)), std::nullopt);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(600)), 113U);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(639)), std::nullopt);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(640)), 113U);
  // Late by a second: one repeat, and the next a whole period on.
  EXPECT_EQ(repeat.Take(t0 + milliseconds(1700)), 113U);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(1700)), std::nullopt);
  EXPECT_EQ(repeat.Due(), t0 + milliseconds(1740));
  // Another key held takes over; letting go of the first changes nothing.
  repeat.Pressed(114, true, t0 + milliseconds(2000));
  repeat.Released(113);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(2600)), 114U);
  repeat.Released(114);
  EXPECT_EQ(repeat.Due(), std::nullopt);
  EXPECT_EQ(repeat.Take(t0 + milliseconds(5000)), std::nullopt);
}

TEST(KeyRepeat, RepeatsNothingTheKeymapOrTheCompositorSaysNotTo) {
  const Clock::time_point t0{};
  KeyRepeat repeat;
  repeat.Pressed(50, false, t0);  // Shift
  EXPECT_EQ(repeat.Due(), std::nullopt);
  repeat.Pressed(113, true, t0);
  repeat.SetRate(0, 500);  // the compositor turns repeat off
  EXPECT_EQ(repeat.Take(t0 + milliseconds(5000)), std::nullopt);
  repeat.Pressed(113, true, t0);
  EXPECT_EQ(repeat.Due(), std::nullopt);
  repeat.SetRate(-1, -5);
  repeat.Pressed(113, true, t0);
  EXPECT_EQ(repeat.Due(), std::nullopt);
  // Default before the compositor says: as X servers, 25 a second after 600 ms.
  KeyRepeat fresh;
  fresh.Pressed(113, true, t0);
  EXPECT_EQ(fresh.Due(), t0 + milliseconds(600));
  fresh.Stop();  // focus left the window
  EXPECT_EQ(fresh.Due(), std::nullopt);
}

}  // namespace
