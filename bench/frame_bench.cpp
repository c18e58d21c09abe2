// The cost of the render thread's work on the canvas: one whole frame (lock, 500 stars erased,
// moved and drawn, the box, unlock), the box and the projection alone. The frame runs the real
// render routine; its 10 ms pause is replaced by the benchmark's own bookkeeping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Random.h"
#include "platform/Threads.h"
#include "starfield/RenderThread.h"
#include "starfield/Starfield.h"
#include "uMain.h"

namespace {
constexpr int kOuterWidth = 588;
constexpr int kOuterHeight = 397;
constexpr int kClientWidth = 586;
constexpr int kClientHeight = 376;

void RestAtTheMiddle() {
  CenterX = kOuterWidth / 2.0;
  CenterY = kOuterHeight / 2.0;
}

// Runs the real render routine. Each pause between frames counts one iteration: the window
// takes the frame's changes there, as it would after every frame, and `pause` stands in for the
// 10 ms sleep. Building the field and the first frame are not timed.
template <class Pause>
void RunFrames(benchmark::State& state, Pause pause) {
  RestAtTheMiddle();
  StopRequested = false;
  TCanvas canvas(kClientWidth, kClientHeight);
  TCanvasChanges changes;
  SetSleepFunction([&](std::uint32_t) {
    {
      const TCanvasLock lock(canvas);
      canvas.TakeChanges(changes);
    }
    if (!state.KeepRunning()) {
      StopRequested = true;
      return;
    }
    pause();
  });
  RenderStarfield(canvas, kOuterWidth, kOuterHeight);
  SetSleepFunction({});
  StopRequested = false;
  state.SetItemsProcessed(state.iterations() * DotCount);
}

void BM_Frame(benchmark::State& state) {
  RunFrames(state, [] {});
}
BENCHMARK(BM_Frame);

// The frame as the real program meets it after each 10 ms pause, in which the X server and
// everything else ran: the canvas evicted from the caches and its pages from the TLB. A buffer
// larger than the last-level cache is walked, a line and a page at a time, between frames.
void BM_FrameCold(benchmark::State& state) {
  std::vector<unsigned char> evictor(64u << 20, 1);
  unsigned sum = 0;
  RunFrames(state, [&] {
    state.PauseTiming();
    for (std::size_t i = 0; i < evictor.size(); i += 64) sum += evictor[i]++;
    benchmark::DoNotOptimize(sum);
    state.ResumeTiming();
  });
}
BENCHMARK(BM_FrameCold);

// The frame after the real program's pause: a 10 ms sleep, untimed, between frames. Whatever
// the sleep costs the canvas (cache lines the machine gave to others, translations dropped at
// the switch to another task) is paid in the frame that follows, as in the running program.
void BM_FrameAfterPause(benchmark::State& state) {
  RunFrames(state, [&] {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.ResumeTiming();
  });
}
BENCHMARK(BM_FrameAfterPause)->Iterations(300);

// The same frame while the vanishing point swings, as after an arrow key: every star's erase
// misses and both pixel writes change the buffer.
void BM_FrameWhileSteering(benchmark::State& state) {
  int tick = 0;
  RunFrames(state, [&] { CenterX = kOuterWidth / 2.0 + (++tick % 40) - 20; });
}
BENCHMARK(BM_FrameWhileSteering);

// The box alone, as every frame draws it over a field where it already stands.
void BM_CenterBox(benchmark::State& state) {
  TCanvas canvas(kClientWidth, kClientHeight);
  canvas.Pen.Color = clGray;
  const auto box = MakeCenterBox(kOuterWidth / 2.0, kOuterHeight / 2.0);
  TCanvasChanges changes;
  for (auto _ : state) {
    const TCanvasLock lock(canvas);
    canvas.Polyline(box);
    canvas.TakeChanges(changes);
  }
}
BENCHMARK(BM_CenterBox);

void BM_Project(benchmark::State& state) {
  RestAtTheMiddle();
  double x = -294.0;
  double d = 2799.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Project(x, 100.0, d));
    x = x < 293.0 ? x + 1.0 : -294.0;
    d = d > 10.0 ? d - 10.0 : 2799.0;
  }
}
BENCHMARK(BM_Project);
}  // namespace
