/*
 * Checks how the program settles on a window system, in two steps joined by an ordered list of
 * kinds. WindowSystemsToTry turns a DisplayRequest into that list, and OpenFirst hands its kinds
 * in turn to a factory until one yields a window system. No real display is needed: the requests
 * are literals, and the factories are lambdas that throw PlatformError or return a headless
 * system.
 */
#include "app/DisplayChoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/WindowSystem.h"
#include "platform/headless/HeadlessWindowSystem.h"

namespace {

using Kinds = std::vector<WindowSystemKind>;
constexpr auto Wayland = WindowSystemKind::Wayland;
constexpr auto X11 = WindowSystemKind::X11;

TEST(WindowSystemsToTry, WaylandWhereACompositorIsNamedX11WhereOnlyAnXDisplayIsOrWhereAsked) {
  struct Case {
    const char* what;
    DisplayRequest request;
    Kinds kinds;
  };
  // Fields a row leaves out keep their defaults. A named driver outweighs the displays: "wayland"
  // gives Wayland even with only x11Display set. In "wayland,,dummy,x11,wayland" the empty entry,
  // dummy and the repeated wayland add nothing, leaving Wayland, X11.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"empty names", {.waylandDisplay = "", .x11Display = ""}, {}},
      {"a Wayland desktop with Xwayland",
       {.waylandDisplay = "wayland-0", .x11Display = ":0"},
       {Wayland, X11}},
      {"Wayland alone", {.waylandDisplay = "wayland-0"}, {Wayland}},
      {"X11 alone", {.x11Display = ":0"}, {X11}},
      {"a connection handed down", {.waylandSocket = true}, {Wayland}},
      {"asked for X11",
       {.videoDriver = "x11", .waylandDisplay = "wayland-0", .x11Display = ":0"},
       {X11}},
      {"asked for Wayland", {.videoDriver = "wayland", .x11Display = ":0"}, {Wayland}},
      {"asked in any case", {.videoDriver = "WAYLAND", .x11Display = ":0"}, {Wayland}},
      {"a list in its order", {.videoDriver = "x11,wayland"}, {X11, Wayland}},
      {"SDL's other drivers passed over",
       {.videoDriver = "dummy,x11", .waylandDisplay = "wayland-0"},
       {X11}},
      {"each once", {.videoDriver = "wayland,,dummy,x11,wayland"}, {Wayland, X11}},
      {"a list of nothing is no request", {.videoDriver = ",", .x11Display = ":0"}, {X11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WindowSystemsToTry(c.request), c.kinds);
  }
}

// Asked only for drivers Velmora does not have (an invisible one, a typing error), it says so
// rather than opening a window of its own choice, or none.
TEST(WindowSystemsToTry, ADriverVelmoraHasNotIsSaidByName) {
  // Both displays are named in the request, so falling back to them would show up as a missing
  // exception. The message must hold the whole list as it was given.
  for (const char* drivers : {"garbage", "dummy,offscreen"}) {
    SCOPED_TRACE(drivers);
    try {
      WindowSystemsToTry(
          {.videoDriver = drivers, .waylandDisplay = "wayland-0", .x11Display = ":0"});
      ADD_FAILURE() << "no complaint";
    } catch (const PlatformError& error) {
      EXPECT_NE(std::string(error.what()).find(drivers), std::string::npos) << error.what();
    }
  }
}

// The first that opens is used, and one that cannot open costs only its line.
TEST(OpenFirst, OpensTheFirstThatOpensAndOtherwiseSaysWhyEachDidNot) {
  // Both factories note the kind before they throw, so failed attempts count too.
  std::vector<WindowSystemKind> tried;
  const auto failing = [&](WindowSystemKind kind) -> std::unique_ptr<WindowSystem> {
    tried.push_back(kind);
    throw PlatformError(kind == Wayland ? "no Wayland" : "no X11");
  };
  const auto x11Opens = [&](WindowSystemKind kind) -> std::unique_ptr<WindowSystem> {
    tried.push_back(kind);
    if (kind == Wayland) throw PlatformError("no Wayland");
    return std::make_unique<HeadlessWindowSystem>();
  };

  EXPECT_NE(OpenFirst({Wayland, X11}, x11Opens), nullptr);
  EXPECT_EQ(tried, (Kinds{Wayland, X11}));

  // Without this the second run's kinds would follow the first's, four in place of two.
  tried.clear();
  try {
    OpenFirst({Wayland, X11}, failing);
    ADD_FAILURE() << "opened with nothing to open";
  } catch (const PlatformError& error) {
    // The reasons stand in the order tried, joined by "; ".
    EXPECT_STREQ(error.what(), "no Wayland; no X11");
  }
  EXPECT_EQ(tried, (Kinds{Wayland, X11}));

  try {
    // An empty list leaves no reasons to join, so the message has to name the unset variables
    // itself.
    OpenFirst({}, failing);
    ADD_FAILURE() << "opened with nothing to open";
  } catch (const PlatformError& error) {
    EXPECT_STREQ(error.what(),
                 "no display to show the window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY "
                 "(Wayland) is set");
  }
}

}  // namespace
