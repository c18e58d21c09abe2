#include "platform/sdl/SdlX11.h"

#include <gtest/gtest.h>

namespace {

struct DpiCase {
  const char* resources;  // as the X server holds them in RESOURCE_MANAGER
  double dpi;             // 0: none set, the window stays at its designed size
};

TEST(XftDpiFromResources, ReadsTheValueXftReads) {
  const DpiCase cases[] = {
      {"Xft.dpi:\t192\n", 192.0},
      {"Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0},
      {"*dpi:\t120\n", 120.0},  // a wildcard applies to Xft as well
      {"Xft.dpi: 96.5", 96.5},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192.0},  // the later line wins, as xrdb -merge leaves it
      {"Xcursor.size:\t48\n", 0.0},
      {"", 0.0},
      {nullptr, 0.0},
      {"Xft.dpi:\tlarge\n", 0.0},
      {"Xft.dpi:\t0\n", 0.0},
      {"Xft.dpi:\t-96\n", 0.0},
      {"Xft.dpis:\t192\n", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(XftDpiFromResources(c.resources), c.dpi)
        << (c.resources ? c.resources : "(no resources)");
}

}  // namespace
