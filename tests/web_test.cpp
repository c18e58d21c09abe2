#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Canvas.h"
#include "platform/ScreenScale.h"
#include "platform/web/DomKeys.h"
#include "platform/web/EventRing.h"
#include "platform/web/PageScale.h"
#include "platform/web/ShownBuffer.h"

namespace {
// A key press as the page writes it: names cut to fit.
PageKey Press(std::string_view key, std::string_view code = {}, TShiftState shift = 0) {
  PageKey press;
  press.kind = PageKey::kKindKey;
  press.shift = shift;
  key.copy(press.key.data(), press.key.size());
  code.copy(press.code.data(), press.code.size());
  return press;
}

TEST(EventRing, HandsOverKeysInOrderAndDropsThoseThatFindItFull) {
  EventRing ring;
  for (std::uint32_t i = 0; i < EventRing::kSlots; ++i)
    ASSERT_TRUE(ring.Push(Press("a", "KeyA", static_cast<TShiftState>(i % 8))));
  EXPECT_FALSE(ring.Push(Press("b", "KeyB")));  // full
  for (std::uint32_t i = 0; i < EventRing::kSlots; ++i) {
    const auto key = ring.Pop();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Key(), "a");
    EXPECT_EQ(key->shift, i % 8);
  }
  EXPECT_FALSE(ring.Pop());
  // Room again, and the positions carry on past the end of the slots.
  ASSERT_TRUE(ring.Push(Press("ArrowLeft", "ArrowLeft", ssShift)));
  const auto key = ring.Pop();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Key(), "ArrowLeft");
  EXPECT_EQ(key->Code(), "ArrowLeft");
  EXPECT_EQ(key->shift, ssShift);
}

// The close button must work even when the keys have filled the ring.
TEST(EventRing, CloseIsNeverLostToAFullRingAndIsTakenOnce) {
  EventRing ring;
  while (ring.Push(Press("x"))) {
  }
  ring.RequestClose();
  EXPECT_TRUE(ring.TakeClose());
  EXPECT_FALSE(ring.TakeClose());
}

// The reader sleeps on Wake(), read before it looks: every hand-over must change it, or a
// press that came between the look and the sleep would wait for the next one.
TEST(EventRing, EveryHandOverChangesTheWakeWord) {
  EventRing ring;
  std::uint32_t seen = ring.Wake().load();
  ASSERT_TRUE(ring.Push(Press("a")));
  EXPECT_NE(ring.Wake().load(), seen);
  seen = ring.Wake().load();
  ring.RequestClose();
  EXPECT_NE(ring.Wake().load(), seen);
  seen = ring.Wake().load();
  ring.Start();
  EXPECT_NE(ring.Wake().load(), seen);
  EXPECT_TRUE(ring.Started());
}

// One writer and one reader at once, as the page and the UI thread: every key arrives once, in
// order, whole.
TEST(EventRing, AWriterAndAReaderAtOnceLoseNothing) {
  EventRing ring;
  constexpr int kPresses = 20000;
  std::thread page([&] {
    for (int i = 0; i < kPresses; ++i) {
      const std::string name = std::to_string(i);
      while (!ring.Push(Press(name, "Code" + name))) std::this_thread::yield();
    }
  });
  for (int i = 0; i < kPresses;) {
    if (const auto key = ring.Pop()) {
      ASSERT_EQ(key->Key(), std::to_string(i));
      ASSERT_EQ(key->Code(), "Code" + std::to_string(i));
      ++i;
    } else {
      std::this_thread::yield();
    }
  }
  page.join();
  EXPECT_FALSE(ring.Pop());
}

// The window's scale on the page's screen, for the design of 586 x 376 at a text height of 13.
// Desktops keep the desktop's sizes; where that does not fit, the largest text height that
// does, by the desktop's own rule; a program pixel never under half a CSS pixel, and a whole
// number of quarter CSS pixels where the ratio allows.
TEST(PageScale, KeepsTheDesktopsSizesAndFitsEveryOtherScreen) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    PageScreen screen;
    PageScale scale;  // block, text height, border, title bar
  };
  const Case cases[] = {
      {"desktop", {1, 1024, 768, false}, {1, 13, 1, 30}},
      {"desktop at 2", {2, 1024, 768, false}, {1, 26, 2, 60}},
      {"desktop at 1.5", {1.5, 1024, 768, false}, {1, 20, 2, 45}},
      {"desktop at 3", {3, 2000, 1200, false}, {3, 13, 1, 30}},
      {"desktop at 4", {4, 2000, 1200, false}, {2, 26, 2, 60}},
      {"narrow desktop window", {1, 400, 700, false}, {1, 8, 1, 30}},
      {"phone", {3, 390, 844, true}, {3, 8, 1, 30}},
      {"phone turned", {3, 844, 390, true}, {3, 8, 1, 30}},
      {"small phone", {3, 320, 568, true}, {3, 7, 1, 30}},
      {"small phone turned", {3, 568, 320, true}, {3, 7, 1, 30}},
      {"phone at 2.625", {2.625, 412, 915, true}, {2, 11, 1, 39}},
      {"tablet", {2, 768, 1024, true}, {1, 26, 2, 60}},
      {"tablet turned", {2, 1024, 768, true}, {1, 26, 2, 60}},
      {"no room at all", {1, 100, 100, false}, {1, 7, 1, 30}},
      {"no viewport given", {1, 0, 0, false}, {1, 13, 1, 30}},
      {"no ratio given", {kNaN, 1024, 768, false}, {1, 13, 1, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PageScale scale = ChoosePageScale(c.screen, {586, 376}, 13);
    EXPECT_EQ(scale, c.scale) << scale.block << " " << scale.textHeight << " " << scale.border
                              << " " << scale.titleBar;
    // What fits, fits whole: the window and its frame in CSS pixels, within the viewport.
    if (std::isfinite(c.screen.ratio) && c.screen.width >= 320 && c.screen.height >= 320) {
      const double cssPerPixel = scale.block / c.screen.ratio;
      const double room = c.screen.turns ? std::min(c.screen.width, c.screen.height) : 0;
      const double width = c.screen.turns ? room : c.screen.width;
      const double height = c.screen.turns ? room : c.screen.height;
      EXPECT_LE((ScaleDesigned(586, scale.textHeight, 13) + 2 * scale.border) * cssPerPixel, width);
      EXPECT_LE((ScaleDesigned(376, scale.textHeight, 13) + scale.titleBar + 2 * scale.border) *
                    cssPerPixel,
                height - kPageHintLine);
    }
  }
}

TEST(PageKey, NamesThatFillTheirFieldAreReadWhole) {
  const std::string longest(PageKey::kKeyBytes, 'k');
  const PageKey key = Press(longest + "cut", std::string(PageKey::kCodeBytes, 'c'));
  EXPECT_EQ(key.Key(), longest);
  EXPECT_EQ(key.Code().size(), PageKey::kCodeBytes);
}

TEST(VirtualKeyFromDom, GivesTheDesktopsCodes) {
  struct Case {
    std::string_view key, code;
    TVirtualKey expected;
  };
  for (const Case c : std::to_array<Case>({
           {"ArrowLeft", "ArrowLeft", vkLeft},
           {"ArrowUp", "ArrowUp", vkUp},
           {"ArrowRight", "ArrowRight", vkRight},
           {"ArrowDown", "ArrowDown", vkDown},
           {"Escape", "Escape", vkEscape},
           {"a", "KeyA", 'A'},
           {"Z", "KeyZ", 'Z'},     // with Shift or Caps Lock
           {"q", "KeyA", 'Q'},     // a French keyboard: the layout's letter
           {"\x7f", "KeyD", 'D'},  // a letter of another script
           {"7", "Digit7", '7'},
           {"&", "Digit1", '1'},     // shifted (or a French keyboard's) digit key
           {"7", "Numpad7", 103},    // the keypad with Num Lock
           {"Home", "Numpad7", 36},  // and without
           {"*", "NumpadMultiply", 106},
           {"Enter", "NumpadEnter", vkReturn},
           {"Enter", "Enter", vkReturn},
           {" ", "Space", vkSpace},
           {"Tab", "Tab", vkTab},
           {"Backspace", "Backspace", vkBack},
           {"Shift", "ShiftLeft", vkShift},
           {"Control", "ControlRight", vkControl},
           {"Alt", "AltLeft", vkMenu},
           {"Meta", "MetaLeft", 91},
           {"F1", "F1", 112},
           {"F12", "F12", 123},
           {"F24", "F24", 135},
           {"F25", "F25", 0},
           {"PageDown", "PageDown", 34},
           {"Delete", "Delete", 46},
           {";", "Semicolon", 186},
           {":", "Semicolon", 186},  // shifted: still the key's code
           {"/", "Slash", 191},
           {"'", "Quote", 222},
           {"Unidentified", "", 0},
           {"", "", 0},
           {"AudioVolumeMute", "AudioVolumeMute", 0},
       }))
    EXPECT_EQ(VirtualKeyFromDom(c.key, c.code), c.expected) << c.key << " / " << c.code;
}

// The page's copy of the window, read as the page reads it.
class ShownBufferTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 40, kHeight = 30;

  // Publishes what `draw` does to the canvas, with the canvas locked, as a frame or a repaint.
  template <class Draw>
  void Change(Draw draw, bool full = false) {
    TCanvasLock lock(canvas);
    draw(canvas);
    shown.Publish(canvas, full);
  }

  // The changed rectangle the page would take now (empty when none), and the page's copy brought
  // up to date as page.js does it: the listed pixels, or the rectangle when there is no list.
  ShownBuffer::Rect Take() {
    ShownBuffer::Rect taken;
    listed = 0;
    shown.TryTake([&](const ShownBuffer::Rect& rect, const std::uint32_t* pixels,
                      std::span<const std::uint32_t> list) {
      taken = rect;
      listed = static_cast<int>(list.size());
      for (const std::uint32_t index : list) page[index] = pixels[index];
      if (!list.empty()) return;
      for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) page[y * kWidth + x] = pixels[y * kWidth + x];
    });
    return taken;
  }

  // RGBA bytes as the page reads them.
  std::array<std::uint8_t, 4> PageBytes(int x, int y) const {
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &page[y * kWidth + x], 4);
    return bytes;
  }

  TCanvas canvas{kWidth, kHeight};
  std::atomic<int> waits{0};
  ShownBuffer shown{kWidth, kHeight, [this](std::atomic<std::int32_t>&) {
                      ++waits;
                      std::this_thread::yield();
                    }};
  std::vector<std::uint32_t> page = std::vector<std::uint32_t>(kWidth * kHeight, 0);
  int listed = 0;  // pixels the last Take found listed
};

TEST_F(ShownBufferTest, TheWholeWindowIsShownFirstThenOnlyTheRectangleAroundChanges) {
  EXPECT_EQ(Take(), (ShownBuffer::Rect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(PageBytes(5, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(Take(), ShownBuffer::Rect{});  // nothing changed since

  Change([](TCanvas& c) {
    c.SetPixel(3, 4, 0x123456);
    c.SetPixel(10, 20, clWhite);
  });
  EXPECT_EQ(Take(), (ShownBuffer::Rect{3, 4, 11, 21}));
  EXPECT_EQ(PageBytes(3, 4), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 255}));
  EXPECT_EQ(PageBytes(10, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  // Frames the page did not take yet add up.
  Change([](TCanvas& c) { c.SetPixel(1, 2, clGray); });
  Change([](TCanvas& c) { c.SetPixel(30, 3, clGray); });
  EXPECT_EQ(Take(), (ShownBuffer::Rect{1, 2, 31, 4}));
  EXPECT_EQ(PageBytes(30, 3), (std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 255}));
}

// A star drawn and erased within the frames the page missed leaves nothing to send.
TEST_F(ShownBufferTest, APixelPutBackWithinAFrameIsNotAChange) {
  Take();
  Change([](TCanvas& c) {
    c.SetPixel(7, 7, clWhite);
    c.SetPixel(7, 7, clBlack);
  });
  EXPECT_EQ(Take(), ShownBuffer::Rect{});
}

TEST_F(ShownBufferTest, ARepaintAndAFullPresentShowTheWholeWindow) {
  Take();
  Change([](TCanvas& c) {
    c.Clear(clBlack);
    c.SetPixel(2, 2, clWhite);
  });
  EXPECT_EQ(Take(), (ShownBuffer::Rect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(PageBytes(2, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(PageBytes(3, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));

  Change([](TCanvas& c) { c.SetPixel(39, 29, clGray); }, true);
  EXPECT_EQ(Take(), (ShownBuffer::Rect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(PageBytes(39, 29), (std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 255}));
  EXPECT_EQ(PageBytes(2, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

// The page never waits: while a writer holds the pixels it takes nothing; while the page holds
// them, a writer waits for it and then publishes, and the page gets that frame next time.
TEST_F(ShownBufferTest, ThePageOnlyTriesTheLockAndAWriterWaitsForItsCopy) {
  Take();
  std::atomic<bool> published{false};
  std::thread writer;
  const bool took = shown.TryTake([](const ShownBuffer::Rect&, const std::uint32_t*, auto) {});
  EXPECT_FALSE(took);  // nothing had changed
  Change([](TCanvas& c) { c.SetPixel(5, 6, clWhite); });
  shown.TryTake([&](const ShownBuffer::Rect&, const std::uint32_t*, auto) {
    writer = std::thread([&] {
      Change([](TCanvas& c) { c.SetPixel(8, 9, clWhite); });
      published = true;
    });
    // Holds the lock until the writer has come to wait for it.
    while (waits == 0) std::this_thread::yield();
    EXPECT_FALSE(published);
  });
  writer.join();
  EXPECT_TRUE(published);
  EXPECT_EQ(Take(), (ShownBuffer::Rect{8, 9, 9, 10}));
  EXPECT_EQ(PageBytes(8, 9), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  // A writer in the middle of a frame: the page takes nothing and loses nothing.
  {
    TCanvasLock lock(canvas);
    canvas.SetPixel(1, 1, clWhite);
    std::atomic<std::int32_t>& word =
        *static_cast<std::atomic<std::int32_t>*>(const_cast<void*>(shown.Shared()));
    word = ShownBuffer::kWriter;
    EXPECT_EQ(Take(), ShownBuffer::Rect{});
    word = ShownBuffer::kFree;
    shown.Publish(canvas, false);
  }
  EXPECT_EQ(Take(), (ShownBuffer::Rect{1, 1, 2, 2}));
}
// A frame's stars are listed one by one, as copying just them is cheaper than the rectangle
// around them; beyond the list's room, and after a repaint, the page copies the rectangle, and
// either way shows what the canvas holds.
TEST_F(ShownBufferTest, ThePageCopiesTheListedPixelsWhileTheyFitTheListOtherwiseTheRectangle) {
  Take();
  EXPECT_EQ(listed, 0);  // the whole window at first: no list
  Change([](TCanvas& c) {
    c.SetPixel(3, 4, clWhite);
    c.SetPixel(30, 20, clGray);
  });
  Take();
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(PageBytes(3, 4), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(PageBytes(30, 20), (std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 255}));

  // More changes than the list holds, over frames the page missed.
  int frames = 0;
  for (int drawn = 0; drawn <= ShownBuffer::kListCapacity; ++frames)
    Change([&](TCanvas& c) {
      for (int i = 0; i < kWidth * kHeight; ++i, ++drawn)
        c.SetPixel(i % kWidth, i / kWidth, frames % 2 ? clBlack : clWhite);
    });
  EXPECT_EQ(Take(), (ShownBuffer::Rect{0, 0, kWidth, kHeight}));
  EXPECT_EQ(listed, 0);
  {
    TCanvasLock lock(canvas);
    const std::vector<std::uint32_t> truth = canvas.Pixels();
    for (int i = 0; i < kWidth * kHeight; ++i)
      ASSERT_EQ(PageBytes(i % kWidth, i / kWidth)[0], truth[i] & 0xFF) << i;
  }

  Change([](TCanvas& c) { c.SetPixel(1, 1, clGray); });
  Take();
  EXPECT_EQ(listed, 1);  // listing again after the page took the rest
}
}  // namespace
