// Runs out of memory while the render thread builds its stars. Replacing the global allocation
// functions affects the whole executable, hence a test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "StarfieldTestSupport.h"
#include "platform/Canvas.h"
#include "platform/Threads.h"
#include "starfield/RenderThread.h"
#include "starfield/Starfield.h"

namespace {
// Allocations this thread may still make before the next one fails; negative: no limit.
thread_local long allocationsLeft = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined after a plain `new T`, GCC takes the free for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {
constexpr int kWidth = 586;
constexpr int kHeight = 376;

class OutOfMemory : public StarfieldGlobals {
 protected:
  void SetUp() override {
    StarfieldGlobals::SetUp();
    CenterX = kWidth / 2.0;
    CenterY = kHeight / 2.0;
  }
  TCanvas canvas{kWidth, kHeight};
};

// Every allocation of the build fails in turn, the table's and each star's: the failure leaves
// the routine, ThreadRunning falls with it, and nothing is left behind (the leak checker of the
// address build watches the stars).
TEST_F(OutOfMemory, EveryFailureWhileBuildingLowersThreadRunning) {
  StopRequested = true;  // build the field, draw nothing
  int failures = 0;
  for (long allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 10 * DotCount) << "the build never finished";
    ThreadRunning = false;
    bool failed = false;
    allocationsLeft = allowed;
    try {
      RenderStarfield(canvas, kWidth, kHeight);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    allocationsLeft = -1;
    ASSERT_FALSE(ThreadRunning) << "after " << allowed << " allocations";
    if (!failed) break;
    ++failures;
  }
  EXPECT_GE(failures, 1 + DotCount) << "the table and each star";
}

std::uint32_t RenderShortOfMemory(void* canvas) {
  allocationsLeft = DotCount / 2;
  return RenderStarfield(*static_cast<TCanvas*>(canvas), kWidth, kHeight);
}

// The window raises the flag before it starts the thread and waits for it to fall when it
// closes; a thread that fails while building must not leave it waiting for ever.
TEST_F(OutOfMemory, FailedThreadDoesNotLeaveTheClosingWindowWaiting) {
  ThreadRunning = true;
  ASSERT_TRUE(CreateThread(RenderShortOfMemory, &canvas));
  WaitForThreads();
  EXPECT_FALSE(ThreadRunning);
}
}  // namespace
