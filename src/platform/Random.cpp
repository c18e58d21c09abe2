/*
 * Keeps one generator and an optional replacement for it, each in a function-local static built on
 * first use.
 */
#include "Random.h"

#include <chrono>
#include <random>

namespace {
std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}
std::function<int(int)>& Source() {
  static std::function<int(int)> source;
  return source;
}
}  // namespace

void Randomize() {
  Generator().seed(static_cast<std::mt19937::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
}

int RandomBelow(int N) {
  if (Source()) return Source()(N);
  // Both bounds are inclusive: N = 6 gives 0 to 5, while N = 0 would give an invalid range.
  return std::uniform_int_distribution<int>(0, N - 1)(Generator());
}

void SetRandomSource(std::function<int(int)> source) {
  Source() = std::move(source);
}
