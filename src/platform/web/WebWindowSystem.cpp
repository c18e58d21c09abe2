#include "WebWindowSystem.h"

#include <emscripten/em_asm.h>
#include <emscripten/threading.h>

#include <cstdint>
#include <limits>

#include "DomKeys.h"
#include "platform/ScreenScale.h"

namespace {
// The longest a writer (the render thread, or the UI thread repainting) waits at once for the page
// to let go of the shown pixels. The page wakes it when it does; this bounds a wake-up lost to a
// page that has gone.
constexpr double kPageCopyWaitMs = 2.0;

void WaitForPage(std::atomic<std::int32_t>& lock) {
  emscripten_futex_wait(&lock, static_cast<std::uint32_t>(ShownBuffer::kPage), kPageCopyWaitMs);
}
}  // namespace

WebWindowSystem::~WebWindowSystem() {
  // Waits until the page has let go of the ring and the shown pixels: HideWindow only queued its
  // call, and a display frame or a key press handled before it would otherwise write into them
  // once freed.
  if (opened_)
    MAIN_THREAD_EM_ASM({
      if (typeof Module.velmoraDetach == 'function') Module.velmoraDetach();
    });
}

int WebWindowSystem::TextHeight() {
  // A device pixel ratio r is what a desktop calls 96 r pixels per inch.
  const double ratio = MAIN_THREAD_EM_ASM_DOUBLE(
      { return typeof Module.velmoraPixelRatio == 'function' ? Module.velmoraPixelRatio() : 1; });
  return FontTextHeight(96.0 * ratio);
}

TSize WebWindowSystem::OpenWindow(const WindowSpec& request) {
  shown_ = std::make_unique<ShownBuffer>(request.client.Width, request.client.Height, WaitForPage);
  std::int32_t outer[2] = {0, 0};
  // The page sizes its frame around the client area and tells its outer size in device pixels.
  const int opened = MAIN_THREAD_EM_ASM_INT(
      {
        return typeof Module.velmoraOpen == 'function'
                   ? Module.velmoraOpen(HEAPU8.buffer, $0, $1, $2, $3, $4)
                   : 0;
      },
      request.client.Width, request.client.Height, &ring_, shown_->Shared(), outer);
  if (opened != 1 || outer[0] <= 0 || outer[1] <= 0)
    throw PlatformError("the page cannot show the window");
  opened_ = true;
  return {outer[0], outer[1]};
}

void WebWindowSystem::HideWindow() {
  if (opened_)
    MAIN_THREAD_ASYNC_EM_ASM({
      if (typeof Module.velmoraHide == 'function') Module.velmoraHide();
    });
}

void WebWindowSystem::Present(TCanvas& canvas, bool full) {
  if (shown_) shown_->Publish(canvas, full);
}

void WebWindowSystem::FrameReady(TCanvas& canvas) {
  // Safe from any thread under the canvas lock: the page takes it from there.
  if (shown_) shown_->Publish(canvas, false);
}

WindowSystem::Clock::time_point WebWindowSystem::Now() {
  return Clock::now();
}

std::optional<WindowEvent> WebWindowSystem::Take() {
  if (const auto key = ring_.Pop())
    return WindowEvent{WindowEvent::Kind::Key, VirtualKeyFromDom(key->Key(), key->Code()),
                       key->shift};
  if (ring_.TakeClose()) return WindowEvent{WindowEvent::Kind::Close};
  return std::nullopt;
}

std::optional<WindowEvent> WebWindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  for (;;) {
    // Read before looking: a press that comes after the look changes it and ends the wait.
    const std::uint32_t seen = ring_.Wake().load(std::memory_order_acquire);
    if (auto event = Take()) return event;
    double waitMs = std::numeric_limits<double>::infinity();
    if (until) {
      const auto left = *until - Now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      waitMs = std::chrono::duration<double, std::milli>(left).count();
    }
    emscripten_futex_wait(&ring_.Wake(), seen, waitMs);
  }
}
