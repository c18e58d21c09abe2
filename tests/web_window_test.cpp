// The web window system itself, under Node: the page's side is played by small stand-ins for
// page.js's hooks on the main thread, and by the test writing to the shared event ring as the
// page's script does.
#include <emscripten/em_asm.h>
#include <emscripten/threading.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ProgramGlobals.h"
#include "app/Program.h"
#include "platform/web/EventRing.h"
#include "platform/web/ShownBuffer.h"
#include "platform/web/WebWindowSystem.h"

namespace {
using namespace std::chrono_literals;
using Clock = WindowSystem::Clock;

// The page's hooks, recording what the program asked of them and letting it go on at once, as
// the page does unless reduced motion is asked for. The screen is a desktop's at the ratio given,
// with room to spare.
class WebWindow : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramGlobals();
    MAIN_THREAD_EM_ASM(
        {
          Module.velmoraScreen = function() {
            return ({ratio : Module.testRatio, width : 4000, height : 3000, turns : false});
          };
          Module.testRatio = 1;
          Module.testHidden = 0;
          Module.testRing = 0;
          Module.testShown = 0;
          Module.testHold = 0;
          Module.testOpened = [];
          Module.velmoraOpen =
              function(buffer, width, height, block, border, titleBar, ring, shown) {
            Module.testRing = ring;
            Module.testShown = shown;
            Module.testOpened = ([ width, height, block, border, titleBar ]);
            if (!Module.testHold) {
              var words = new Int32Array(buffer);
              Atomics.store(words, (ring + $0) >> 2, 1);
              Atomics.add(words, (ring + $1) >> 2, 1);
              Atomics.notify(words, (ring + $1) >> 2);
            }
            return 1;
          };
          Module.velmoraHide = function() {
            Module.testHidden = 1;
          };
          Module.velmoraDetach = function(){};
        },
        EventRing::kStartedOffset, EventRing::kWakeOffset);
  }

  void TearDown() override {
    MAIN_THREAD_EM_ASM({
      delete Module.velmoraScreen;
      delete Module.velmoraOpen;
      delete Module.velmoraHide;
      delete Module.velmoraDetach;
    });
  }

  // What the page was given when the window opened.
  static EventRing& Ring() {
    return *reinterpret_cast<EventRing*>(MAIN_THREAD_EM_ASM_INT({ return Module.testRing; }));
  }
  static bool Hidden() {
    return MAIN_THREAD_EM_ASM_INT({ return Module.testHidden; }) != 0;
  }

  // As page.js hands over a press or the close: then wakes the UI thread (Atomics.notify).
  static void SendKey(EventRing& ring, const PageKey& key) {
    ASSERT_TRUE(ring.Push(key));
    emscripten_futex_wake(&ring.Wake(), INT_MAX);
  }
  static void SendClose(EventRing& ring) {
    ring.RequestClose();
    emscripten_futex_wake(&ring.Wake(), INT_MAX);
  }

  static PageKey Press(std::string_view key, std::string_view code) {
    PageKey press;
    press.kind = PageKey::kKindKey;
    key.copy(press.key.data(), press.key.size());
    code.copy(press.code.data(), press.code.size());
    return press;
  }
};

// Desktop screens keep the desktop's sizes: the text height of 96 pixels per inch times the
// ratio for a program pixel of a device pixel up to a ratio of 2, of 3 × 3 at 3; the page is told
// the blocks and the frame, and the outer size is the frame's.
TEST_F(WebWindow, ScalesForThePagesScreenAndOpensInItsFrame) {
  struct Case {
    double ratio;
    int textHeight;
    TSize client;
    int block, border, titleBar;
    TSize outer;
  };
  const Case cases[] = {
      {1, 13, {586, 376}, 1, 1, 30, {588, 408}},
      {2, 26, {1172, 752}, 1, 2, 60, {1176, 816}},
      {3, 13, {586, 376}, 3, 1, 30, {588, 408}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    MAIN_THREAD_EM_ASM({ Module.testRatio = $0; }, c.ratio);
    WebWindowSystem windows({586, 376}, 13);
    EXPECT_EQ(windows.TextHeight(), c.textHeight);
    EXPECT_EQ(windows.OpenWindow({"Velmora", c.client}), c.outer);
    const int given[] = {c.client.Width, c.client.Height, c.block, c.border, c.titleBar};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(MAIN_THREAD_EM_ASM_INT({ return Module.testOpened[$0]; }, i), given[i]) << i;
  }
}

TEST_F(WebWindow, FailsInOneLineWithoutThePage) {
  MAIN_THREAD_EM_ASM({
    Module.velmoraOpen = function() {
      return 0;
    };
  });
  WebWindowSystem windows({586, 376}, 13);
  EXPECT_THROW(windows.OpenWindow({"Velmora", {586, 376}}), PlatformError);
}

// Where the page holds the program (reduced motion), the window opens and the program waits
// until the page lets it go on, or until the page's close, which the message loop then takes.
TEST_F(WebWindow, WaitsForThePageToLetItGoOnOrToClose) {
  MAIN_THREAD_EM_ASM({ Module.testHold = 1; });
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "started");
    WebWindowSystem windows({586, 376}, 13);
    std::atomic<bool> opened{false};
    std::thread ui([&] {
      windows.OpenWindow({"Velmora", {40, 30}});
      opened = true;
    });
    while (MAIN_THREAD_EM_ASM_INT({ return Module.testRing; }) == 0)
      std::this_thread::sleep_for(1ms);
    EventRing& ring = Ring();
    // Held: no deadline ends it, so a look long after the page opened the window finds it open.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(opened);
    if (close) {
      SendClose(ring);
    } else {
      ring.Start();
      emscripten_futex_wake(&ring.Wake(), INT_MAX);
    }
    ui.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(ring.TakeClose(), close);
    MAIN_THREAD_EM_ASM({ Module.testRing = 0; });
  }
}

// The UI thread sleeps on the ring: a press wakes it however it comes, and a deadline ends the
// wait no sooner than it is due.
TEST_F(WebWindow, WaitsForTheNextPressOrTheDeadline) {
  WebWindowSystem windows({586, 376}, 13);
  windows.OpenWindow({"Velmora", {40, 30}});
  EventRing& ring = Ring();

  const auto until = windows.Now() + 30ms;
  EXPECT_FALSE(windows.NextEvent(until));
  EXPECT_GE(windows.Now(), until);

  for (int round = 0; round < 50; ++round) {
    std::thread page([&] { SendKey(ring, Press("ArrowLeft", "ArrowLeft")); });
    const auto event = windows.NextEvent(std::nullopt);
    page.join();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, WindowEvent::Kind::Key);
    EXPECT_EQ(event->key, vkLeft);
  }

  std::thread page([&] { SendClose(ring); });
  const auto event = windows.NextEvent(std::nullopt);
  page.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, WindowEvent::Kind::Close);
}

// The page's look at the shown pixels at a display frame: the rectangle changed since its last
// look, empty when none or when a writer holds them.
ShownBuffer::Rect TakeChanged(std::int32_t* header) {
  auto& lock = *reinterpret_cast<std::atomic<std::int32_t>*>(header);
  std::int32_t expected = ShownBuffer::kFree;
  if (!lock.compare_exchange_strong(expected, ShownBuffer::kPage)) return {};
  const ShownBuffer::Rect changed{header[3], header[4], header[5], header[6]};
  std::fill(header + 3, header + 7, 0);
  lock.store(ShownBuffer::kFree);
  return changed;
}

// The whole program on the web backend, with real threads: the window opens at the page's
// outer size, the render thread's frames reach the shown pixels, and the page's close ends the
// program after the render thread, with the window hidden.
TEST_F(WebWindow, TheProgramRunsUntilThePagesClose) {
  std::atomic<bool> sawFrame{false};
  std::thread page([&] {
    const auto limit = Clock::now() + 20s;
    while (MAIN_THREAD_EM_ASM_INT({ return Module.testShown; }) == 0 && Clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    auto* header =
        reinterpret_cast<std::int32_t*>(MAIN_THREAD_EM_ASM_INT({ return Module.testShown; }));
    if (header) {
      // The first look takes the cleared window; a change after it is the render thread's.
      while (TakeChanged(header).Empty() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
      while (!sawFrame && Clock::now() < limit) {
        sawFrame = ThreadRunning && !TakeChanged(header).Empty();
        std::this_thread::sleep_for(1ms);
      }
    }
    SendClose(Ring());
  });
  std::string report;
  const int status = RunVelmora(
      [] {
        return std::make_unique<WebWindowSystem>(TSize{586, 376}, 13);
      },
      [&](const std::string& line) { report = line; });
  page.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "");
  EXPECT_TRUE(sawFrame);
  EXPECT_FALSE(ThreadRunning);
  EXPECT_TRUE(Hidden());
}
}  // namespace
