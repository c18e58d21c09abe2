#include "RenderThread.h"

#include <memory>
#include <vector>

#include "Starfield.h"
#include "platform/Canvas.h"
#include "platform/Random.h"
#include "platform/Rounding.h"
#include "platform/Threads.h"
#include "uMain.h"

namespace {
// Lowers ThreadRunning on every way out, so a closing window never waits for a thread that is
// no longer drawing.
class RunningFlag {
 public:
  RunningFlag() { ThreadRunning = true; }
  ~RunningFlag() { ThreadRunning = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

// The stars lie all over the buffer, which the pause between frames lets fall out of the
// cache: ask for every pixel the frame will erase and (barring a rebirth) draw, all at once,
// rather than wait for each in turn.
void PrefetchFrame(const TCanvas& canvas, const std::vector<std::unique_ptr<T3DDot>>& dots) {
  for (const auto& dot : dots) {
    canvas.Prefetch(ErasePixel(*dot));
    canvas.Prefetch(Project(dot->x, dot->y, dot->z - DotSpeed));
  }
}
}  // namespace

std::array<TPoint, 5> MakeCenterBox(double centerX, double centerY) {
  const std::int32_t left = RoundHalfEven(centerX / 2);
  const std::int32_t top = RoundHalfEven(centerY / 2);
  const std::int32_t right = RoundHalfEven(centerX * 1.5);
  const std::int32_t bottom = RoundHalfEven(centerY * 1.5);
  return {{{left, top}, {left, bottom}, {right, bottom}, {right, top}, {left, top}}};
}

std::uint32_t RenderStarfield(TCanvas& canvas, int width, int height) {
  // Declared first so that it is destroyed last: the table is released on every way out.
  std::vector<std::unique_ptr<T3DDot>> Dots;
  {
    const RunningFlag running;
    Dots.resize(DotCount);
    Randomize();
    const auto CenterBox = MakeCenterBox(CenterX.load(std::memory_order_relaxed),
                                         CenterY.load(std::memory_order_relaxed));
    canvas.Pen.Width = 1;
    canvas.Pen.Color = clGray;
    for (auto& dot : Dots) {
      dot = std::make_unique<T3DDot>();
      PlaceDot(*dot, width, height);
    }

    while (!StopRequested.load()) {
      {
        PrefetchFrame(canvas, Dots);
        TCanvasLock frame(canvas);
        for (const auto& dot : Dots) {
          const TPoint erase = ErasePixel(*dot);
          canvas.SetPixel(erase.X, erase.Y, clBlack);
          const TPoint draw = MoveDot(*dot, width, height);
          canvas.SetPixel(draw.X, draw.Y, clWhite);
        }
        canvas.Polyline(CenterBox);
        frame.Unlock();  // hands the frame to the window, which can fail
      }
      Sleep(10);
    }
  }
  for (auto& dot : Dots) dot.reset();
  return 0;
}

std::uint32_t StarfieldThreadProc(void* /*Parameter*/) {
  return RenderStarfield(frmMain->Canvas, frmMain->Width(), frmMain->Height());
}
