#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "StarfieldTestSupport.h"
#include "starfield/Starfield.h"

namespace {
// The window's outer size as placement sees it.
constexpr int kWidth = 586;
constexpr int kHeight = 376;

class StarfieldTest : public StarfieldGlobals {
 protected:
  void SetCenter(double x, double y) {
    CenterX = x;
    CenterY = y;
  }
  ScriptedRandom random;
};

TEST_F(StarfieldTest, ProjectsAroundTheVanishingPointRoundingTiesToEven) {
  struct Case {
    double cx, cy, x, y, d;
    TPoint expected;
  };
  const Case cases[] = {
      {293, 188, 10, -20, 800, {303, 168}},    // scale 1 at the view distance
      {293, 188, 10, -20, 400, {313, 148}},    // twice as far out at half the distance
      {293, 188, 100, 50, 2000, {333, 208}},   // 0.4 in the far band
      {293.5, 188, 1, -1, 1, {1094, -612}},    // depth 1: 800 pixels out; 1093.5 goes to even
      {293.5, 188.5, 0, 0, 800, {294, 188}},   // odd outer size: half-integer centre
      {292.5, 187.5, 0, 0, 1234, {292, 188}},  // the other way to the even neighbour
      {293, 188, 1, 1, 1600, {294, 188}},      // offset 0.5 and centre rounded together
      {293, 188, -1, -3, 1600, {292, 186}},    // negative half offsets
      // 800 * -319 / 1160 is exactly -220, so 73.5 and -32.5 are true ties; dividing first
      // would land just below them and round the other way.
      {293.5, 187.5, -319, -319, 1160, {74, -32}},
  };
  for (const Case& c : cases) {
    SetCenter(c.cx, c.cy);
    EXPECT_EQ(Project(c.x, c.y, c.d), c.expected)
        << "centre " << c.cx << "," << c.cy << " offsets " << c.x << "," << c.y << " depth " << c.d;
  }
}

TEST_F(StarfieldTest, PlacementDrawsXThenYThenDepthOverTheOuterExtent) {
  struct Case {
    int rx, ry, rz;
    double cx, cy;
    double x, y, z;
  };
  const Case cases[] = {
      {0, 0, 0, 293, 188, -293, -188, 800},             // near edge of the first field
      {585, 375, 1999, 293, 188, 292, 187, 2799},       // far edge
      {100, 200, 7, 293.5, 188.5, -193.5, 11.5, 807},   // half-integer centre
      {0, 0, 0, 0, 0, 0, 0, 800},                       // vanishing point top left
      {585, 375, 1999, kWidth, kHeight, -1, -1, 2799},  // vanishing point bottom right
  };
  for (const Case& c : cases) {
    SetCenter(c.cx, c.cy);
    random.bounds.clear();
    random.Push({c.rx, c.ry, c.rz});
    T3DDot dot;
    PlaceDot(dot, kWidth, kHeight);
    EXPECT_EQ(random.bounds, (std::vector<int>{kWidth, kHeight, DepthRange}));
    EXPECT_EQ(dot.x, c.x);
    EXPECT_EQ(dot.y, c.y);
    EXPECT_EQ(dot.z, c.z);
  }
}

TEST_F(StarfieldTest, RebirthDrawsDepthThenXThenYIntoTheFarBand) {
  struct Case {
    int rd, rx, ry;
    double z;
    TPoint drawn;
  };
  const Case cases[] = {
      {0, 493, 88, 2000, {373, 148}},    // offsets 200, -100 at 0.4
      {799, 493, 88, 2799, {350, 159}},  // 57.16 and -28.58 at 800/2799
  };
  for (const Case& c : cases) {
    SetCenter(293, 188);
    random.bounds.clear();
    random.Push({c.rd, c.rx, c.ry});
    T3DDot dot;
    dot.x = -50;
    dot.y = 60;
    dot.z = 10;
    EXPECT_EQ(MoveDot(dot, kWidth, kHeight), c.drawn);
    EXPECT_EQ(random.bounds, (std::vector<int>{ViewDistance, kWidth, kHeight}));
    EXPECT_EQ(dot.x, 200);
    EXPECT_EQ(dot.y, -100);
    EXPECT_EQ(dot.z, c.z);
  }
}

TEST_F(StarfieldTest, StarIsRebornOnlyOnceItsDepthFallsBelowOne) {
  struct Case {
    double z;
    bool reborn;
    double after;
    TPoint drawn;
  };
  const Case cases[] = {
      {11, false, 1, {1093, -612}},     // exactly 1.0 stays, far outside the window
      {11.5, false, 1.5, {826, -345}},  // 533.33 and -533.33 out
      {10, true, 2000, {293, 188}},     // 0.0
      {9, true, 2000, {293, 188}},      // below zero
      {800, false, 790, {294, 187}},    // 1.0127 of the offsets
  };
  for (const Case& c : cases) {
    SetCenter(293, 188);
    random.bounds.clear();
    random.Push({0, 293, 188});  // a rebirth at depth 2000 on the line of sight
    T3DDot dot;
    dot.x = 1;
    dot.y = -1;
    dot.z = c.z;
    EXPECT_EQ(MoveDot(dot, kWidth, kHeight), c.drawn) << c.z;
    EXPECT_EQ(random.bounds.size(), c.reborn ? 3u : 0u) << c.z;
    EXPECT_EQ(dot.z, c.after) << c.z;
    EXPECT_EQ(dot.x, c.reborn ? 0 : 1) << c.z;
  }
}

// Frame after frame: erase where the last frame drew, step 10 nearer, draw; the last depth drawn
// lies between 1 and 10 and the next frame gives a rebirth.
TEST_F(StarfieldTest, StarRunsItsWholeCourseThenIsReborn) {
  struct Case {
    int rz;
    double firstDrawn, lastDrawn;
  };
  for (const Case c : std::array<Case, 2>{{{0, 790, 10}, {1999, 2789, 9}}}) {
    SetCenter(293, 188);
    random.bounds.clear();
    random.Push({393, 138, c.rz});  // offsets 100, -50
    T3DDot dot;
    PlaceDot(dot, kWidth, kHeight);
    random.bounds.clear();

    std::vector<double> drawnDepths;
    TPoint lastDrawn = Project(dot.x, dot.y, dot.z);
    while (random.bounds.empty()) {
      EXPECT_EQ(ErasePixel(dot), lastDrawn) << "erase at depth " << dot.z;
      if (random.Pending() == 0) random.Push({5, 0, 0});
      lastDrawn = MoveDot(dot, kWidth, kHeight);
      if (random.bounds.empty()) drawnDepths.push_back(dot.z);
    }
    ASSERT_FALSE(drawnDepths.empty());
    EXPECT_EQ(drawnDepths.front(), c.firstDrawn);
    EXPECT_EQ(drawnDepths.back(), c.lastDrawn);
    EXPECT_EQ(drawnDepths.size(), static_cast<std::size_t>((c.firstDrawn - c.lastDrawn) / 10 + 1));
    for (std::size_t i = 1; i < drawnDepths.size(); ++i)
      ASSERT_EQ(drawnDepths[i], drawnDepths[i - 1] - DotSpeed);
    EXPECT_EQ(dot.z, 2005);
    EXPECT_EQ(dot.x, -293);
  }
}

// With the real generator: new offsets always span the outer extent as seen from wherever the
// vanishing point stands at that moment.
TEST_F(StarfieldTest, NewStarsLieOnTheWindowSideOfAnEdgeVanishingPoint) {
  SetRandomSource({});
  struct Case {
    double cx, cy;
    double minX, maxX, minY, maxY;
  };
  const Case cases[] = {
      {0, 0, 0, kWidth - 1, 0, kHeight - 1},
      {kWidth, kHeight, -kWidth, -1, -kHeight, -1},
  };
  for (const Case& c : cases) {
    SetCenter(c.cx, c.cy);
    for (int i = 0; i < 2000; ++i) {
      T3DDot placed;
      PlaceDot(placed, kWidth, kHeight);
      T3DDot reborn;
      reborn.z = 10;
      MoveDot(reborn, kWidth, kHeight);
      for (const T3DDot* dot : {&placed, &reborn}) {
        ASSERT_GE(dot->x, c.minX);
        ASSERT_LE(dot->x, c.maxX);
        ASSERT_GE(dot->y, c.minY);
        ASSERT_LE(dot->y, c.maxY);
      }
      ASSERT_GE(placed.z, 800);
      ASSERT_LE(placed.z, 2799);
      ASSERT_GE(reborn.z, 2000);
      ASSERT_LE(reborn.z, 2799);
    }
  }
}
}  // namespace
