/*
 * Checks, from tables of cases, which video drivers are planned from given environment values,
 * which failure text goes with them, and which window class names and cursor sizes are accepted.
 * The plan asks about an X display through a callback, so a fake with fixed answers stands in for
 * real servers and the environment is passed in as plain values. The cases share no state, and
 * each failed check names its case by a trace or a message.
 */
#include "platform/sdl/DisplayChoice.h"
#include "platform/sdl/SdlStart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Drivers = std::vector<std::string>;

// Displays the fake X servers of the cases below answer on.
X11Answer FakeX11(const std::string& display) {
  // Whole names are compared, so ":42" matches none of these and falls through to None.
  if (display == ":1") return X11Answer::Accepted;
  if (display == ":7") return X11Answer::Refused;  // say, for want of authorization
  if (display == "far:0") return X11Answer::Silent;
  return X11Answer::None;
}

// The failure text is expected even when drivers remain to be tried: ":1" is accepted and gives
// "x11", yet the plan still carries the words for that driver failing.
struct PlanCase {
  const char* what;
  DisplayEnvironment environment;
  Drivers drivers;
  std::string failure;
};

// X11 and the drivers SDL_VIDEODRIVER names; its Wayland entries are not SDL's (WindowSystemsToTry
// in src/app/DisplayChoice.h hands them to the Wayland window system).
TEST(PlanDisplays, TriesWhatTheEnvironmentNamesAndNamesWhatDidNotAnswer) {
  // Fields left out of an environment stay unset, which for DISPLAY must read the same as empty.
  // In "X11,,dummy" with ":42", the empty entry is skipped, x11 goes because nothing answers, and
  // "dummy" stays; both reasons are joined by "; " in list order.
  const PlanCase cases[] = {
      {"nothing set", {}, {}, "cannot open an X display: DISPLAY is not set"},
      {"an empty DISPLAY", {.x11Display = ""}, {}, "cannot open an X display: DISPLAY is not set"},
      {"an X server", {.x11Display = ":1"}, {"x11"}, "cannot open display \":1\""},
      {"no X server", {.x11Display = ":42"}, {}, "cannot open display \":42\""},
      {"an X server that refuses",
       {.x11Display = ":7"},
       {},
       "cannot open display \":7\": its X server refused the connection"},
      {"an X server that does not answer",
       {.x11Display = "far:0"},
       {},
       "cannot open display \"far:0\": no answer from it"},
      {"names with control characters stay on one line",
       {.x11Display = ":4\n2\x1b[31m"},
       {},
       "cannot open display \":4?2?[31m\""},
      {"an invisible driver asked for",
       {.videoDriver = "dummy"},
       {"dummy"},
       "cannot start video driver \"dummy\" (SDL_VIDEODRIVER)"},
      {"a driver SDL does not know",
       {.videoDriver = "garbage"},
       {"garbage"},
       "cannot start video driver \"garbage\" (SDL_VIDEODRIVER)"},
      {"Wayland is never SDL's",
       {.videoDriver = "wayland,x11", .x11Display = ":1"},
       {"x11"},
       "cannot open display \":1\""},
      {"Wayland alone leaves SDL nothing",
       {.videoDriver = "Wayland", .x11Display = ":1"},
       {},
       "no video driver for SDL (SDL_VIDEODRIVER)"},
      {"X11 asked for without DISPLAY",
       {.videoDriver = "x11"},
       {},
       "cannot open an X display: DISPLAY is not set"},
      {"a list, in its order and any case",
       {.videoDriver = "X11,,dummy", .x11Display = ":42"},
       {"dummy"},
       "cannot open display \":42\"; cannot start video driver \"dummy\" (SDL_VIDEODRIVER)"},
      {"a list of nothing is no request",
       {.videoDriver = ",,", .x11Display = ":1"},
       {"x11"},
       "cannot open display \":1\""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const DisplayPlan plan = PlanDisplays(c.environment, FakeX11);
    EXPECT_EQ(plan.drivers, c.drivers);
    EXPECT_EQ(plan.failure, c.failure);
  }
}

// DISPLAY is asked about once, whatever the drivers: D-Bus reads it too. One that did not let
// us in is dropped before SDL starts.
TEST(PlanDisplays, AsksAboutANamedDisplayOnceAndDropsItUnlessItLetUsIn) {
  struct Case {
    DisplayEnvironment environment;
    // Every call in order, so a repeated question fails as surely as a missing one: "x11,x11" must
    // still give a single "far:0".
    std::vector<std::string> asked;
    bool dropped;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{.x11Display = ""}, {}, false},
      {{.x11Display = ":1"}, {":1"}, false},
      {{.videoDriver = "x11", .x11Display = ":42"}, {":42"}, true},
      {{.x11Display = ":7"}, {":7"}, true},
      {{.videoDriver = "x11,x11", .x11Display = "far:0"}, {"far:0"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const DisplayPlan plan = PlanDisplays(c.environment, [&](const std::string& display) {
      asked.push_back(display);
      return FakeX11(display);
    });
    // An optional keeps unset apart from empty, and the trace shows which of the two a failing
    // case had.
    SCOPED_TRACE(c.environment.x11Display.value_or("(unset)"));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(plan.dropX11Display, c.dropped);
  }
}

TEST(WindowClassName, KeepsANameADesktopEntryCouldGiveAndOtherwiseUsesItsOwn) {
  // The two lengths straddle the limit: 255 characters are kept, 256 fall back. Both strings must
  // outlive the table, which holds pointers into them.
  const std::string longest(255, 'v');
  const std::string tooLong(256, 'v');
  struct Case {
    const char* requested;
    std::string name;
  };
  const Case cases[] = {
      {nullptr, "velmora"},         {"", "velmora"},
      {"my-velmora", "my-velmora"}, {"org.example.Stars", "org.example.Stars"},
      {"Stars Two", "Stars Two"},   {longest.c_str(), longest},
      {tooLong.c_str(), "velmora"}, {"two\nlines", "velmora"},
      {"caf\xc3\xa9", "velmora"},
  };
  for (const Case& c : cases) {
    // Null is tested first because a std::string cannot be built from it; the cut at 20 keeps the
    // long names from flooding the trace.
    SCOPED_TRACE(c.requested ? std::string(c.requested).substr(0, 20) : "(unset)");
    EXPECT_EQ(WindowClassName(c.requested), c.name);
  }
}

TEST(UsableCursorSize, HonoursWholePixelCountsUpTo256) {
  struct Case {
    const char* value;
    bool usable;
  };
  // Both ends of 1 to 256 are tried with their neighbours 0 and 257. The twenty-digit value
  // exceeds 64 bits, so a number that overflows must be refused too, and "24px" shows that digits
  // followed by other text do not count.
  const Case cases[] = {
      {"24", true},  {"1", true},     {"256", true},         {"0", false},
      {"-5", false}, {"257", false},  {"2147483647", false}, {"99999999999999999999", false},
      {"", false},   {"24px", false}, {"abc", false},        {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UsableCursorSize(c.value), c.usable) << (c.value ? c.value : "(unset)");
}

}  // namespace
