// Velmora's window in a web page: WebAssembly through Emscripten, this side on the program's UI
// thread, a worker of its own (PROXY_TO_PTHREAD), the render thread another.
// Uses memory shared with the page's main thread (page/page.js), which draws the frame and shows
// the pixels: key presses and the close come through an EventRing, frames go out through a
// ShownBuffer. That protocol is described once, in docs/web.md.
// Limits: needs shared memory, so a secure, cross-origin isolated page (the site's service worker
// isolates it where the host cannot) and not a file:// one; the scale is chosen once, as the
// window opens; tried in Chromium and Firefox ESR.
// Notes: docs/web.md; the layers and threads, docs/architecture.md.

#include "WebWindowSystem.h"

#include <emscripten/em_asm.h>
#include <emscripten/threading.h>

#include <cstdint>
#include <limits>

#include "DomKeys.h"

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

PageScale WebWindowSystem::Scale() {
  if (scale_) return *scale_;
  // The device pixel ratio, the viewport's width and height, and whether the screen turns; a
  // page without the hook is taken as a desktop's screen at a ratio of 1 with room to spare.
  double screen[4] = {1.0, 0.0, 0.0, 0.0};
  MAIN_THREAD_EM_ASM(
      {
        if (typeof Module.velmoraScreen != 'function') return;
        var s = Module.velmoraScreen();
        HEAPF64[$0 >> 3] = s.ratio;
        HEAPF64[($0 >> 3) + 1] = s.width;
        HEAPF64[($0 >> 3) + 2] = s.height;
        HEAPF64[($0 >> 3) + 3] = s.turns ? 1 : 0;
      },
      screen);
  scale_ = ChoosePageScale({screen[0], screen[1], screen[2], screen[3] != 0}, design_,
                           designTextHeight_);
  return *scale_;
}

int WebWindowSystem::TextHeight() {
  return Scale().textHeight;
}

TSize WebWindowSystem::OpenWindow(const WindowSpec& request) {
  const PageScale scale = Scale();
  shown_ = std::make_unique<ShownBuffer>(request.client.Width, request.client.Height, WaitForPage);
  const int opened = MAIN_THREAD_EM_ASM_INT(
      {
        return typeof Module.velmoraOpen == 'function'
                   ? Module.velmoraOpen(HEAPU8.buffer, $0, $1, $2, $3, $4, $5, $6)
                   : 0;
      },
      request.client.Width, request.client.Height, scale.block, scale.border, scale.titleBar,
      &ring_, shown_->Shared());
  if (opened != 1) throw PlatformError("the page cannot show the window");
  opened_ = true;
  // The page may hold the program until the visitor starts it; a close meanwhile goes on to the
  // message loop, which ends the program.
  for (;;) {
    const std::uint32_t seen = ring_.Wake().load(std::memory_order_acquire);
    if (ring_.Started() || ring_.CloseRequested()) break;
    emscripten_futex_wait(&ring_.Wake(), seen, std::numeric_limits<double>::infinity());
  }
  return {request.client.Width + 2 * scale.border,
          request.client.Height + scale.titleBar + 2 * scale.border};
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
