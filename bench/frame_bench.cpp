#include <benchmark/benchmark.h>

#include "starfield/Starfield.h"

static void BM_Project(benchmark::State& state) {
  double x = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Project(x, 2.0, 800.0));
    x += 0.5;
  }
}
BENCHMARK(BM_Project);
