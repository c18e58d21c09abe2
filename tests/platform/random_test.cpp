// The random numbers the stars are placed with, and a test's own source in their place.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/Random.h"

namespace {
class RandomSource : public ::testing::Test {
 protected:
  void TearDown() override { SetRandomSource({}); }
};

TEST_F(RandomSource, StaysBelowTheBoundAndCoversIt) {
  Randomize();
  struct Case {
    int n, draws;
  };
  for (const Case c : std::array<Case, 3>{{{1, 100}, {4, 4000}, {586, 100000}}}) {
    std::vector<int> seen(c.n);
    for (int i = 0; i < c.draws; ++i) {
      const int r = RandomBelow(c.n);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, c.n);
      ++seen[r];
    }
    // Every value turns up; for 586 values and 100000 draws missing one has odds of 1e-74.
    for (int r = 0; r < c.n; ++r) EXPECT_GT(seen[r], 0) << r << " below " << c.n;
  }
}

TEST_F(RandomSource, ScriptedSourceReplacesTheGeneratorUntilCleared) {
  std::vector<int> bounds;
  SetRandomSource([&](int n) {
    bounds.push_back(n);
    return n - 1;
  });
  EXPECT_EQ(RandomBelow(586), 585);
  EXPECT_EQ(RandomBelow(2000), 1999);
  EXPECT_EQ(bounds, (std::vector<int>{586, 2000}));
  SetRandomSource({});
  EXPECT_EQ(RandomBelow(1), 0);
  EXPECT_EQ(bounds.size(), 2u);
}
}  // namespace
