// Rounding as the program's arithmetic rounds: half to even.
#include <gtest/gtest.h>

#include <array>

#include "platform/Rounding.h"

namespace {
TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    int expected;
  };
  // Each tie is exact in binary, so the neighbour is chosen by evenness alone: 293.5 goes up and
  // 294.5 goes down, both to 294. 2.4999999 lies just below a tie and must go to the nearer 2, not
  // be taken for one.
  for (const Case c : std::array<Case, 10>{{{0.5, 0},
                                            {1.5, 2},
                                            {2.5, 2},
                                            {-0.5, 0},
                                            {-1.5, -2},
                                            {-2.5, -2},
                                            {293.5, 294},
                                            {294.5, 294},
                                            {2.4999999, 2},
                                            {-1466.5, -1466}}})
    EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}
}  // namespace
