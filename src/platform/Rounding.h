#pragma once

#include <cmath>
#include <cstdint>

// Nearest integer, ties to the even neighbour (the default floating-point rounding mode,
// which nothing in the program changes).
inline std::int32_t RoundHalfEven(double v) {
  return static_cast<std::int32_t>(std::lrint(v));
}
