// The Windows backend's pieces that need no window: the message loop's waiting, a frame's look at
// the queue, keys and their modifiers, and the system's words in error lines.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "platform/Canvas.h"
#include "platform/win32/Win32Keys.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32WindowSystem.h"

namespace {
using namespace std::chrono_literals;
using Clock = WindowSystem::Clock;

// The loop waits in whole milliseconds, rounded up: a timer never fires before its deadline.
TEST(Win32Loop, NothingPendingWaitsUntilTheDeadlineAndNoLess) {
  Win32WindowSystem windows;
  for (const auto wait : {1ms, 7ms, 30ms}) {
    const auto deadline = windows.Now() + wait + 300us;
    EXPECT_EQ(windows.NextEvent(deadline), std::nullopt);
    const std::chrono::duration<double, std::milli> late = windows.Now() - deadline;
    EXPECT_GE(late.count(), 0.0) << "waiting " << wait.count() << " ms";
  }
  // A deadline already past is a poll.
  EXPECT_EQ(windows.NextEvent(windows.Now() - 1ms), std::nullopt);
}

TEST(Win32Loop, AQuitMessageIsAClose) {
  Win32WindowSystem windows;
  ::PostQuitMessage(0);
  const auto event = windows.NextEvent(windows.Now() + 10s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, WindowEvent::Kind::Close);
}

// A frame can end on the window's own thread (the steering timer fired from the system's loop
// while the window closes). Whatever waits in that thread's queue then must still be there
// afterwards: a key, a second close, the end of the program.
TEST(Win32Frames, AFrameOnTheWindowsThreadLeavesItsQueueAsItWas) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
  };
  const Case cases[] = {
      {"a key", WM_KEYDOWN, VK_LEFT},
      {"a close", WM_CLOSE, 0},
      {"the end of the program", WM_QUIT, 0},
  };
  Win32WindowSystem windows;
  TCanvas canvas(8, 8);
  canvas.SetOnChanged([&] { windows.FrameReady(canvas); });  // as the form has it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message == WM_QUIT)
      ::PostQuitMessage(0);
    else
      ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), c.message, c.wParam, 0));
    canvas.Lock();
    canvas.SetPixel(1, 1, canvas.GetPixel(1, 1) ^ clWhite);
    canvas.Unlock();
    MSG waiting;
    ASSERT_TRUE(::PeekMessageW(&waiting, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(waiting.message, c.message);
    EXPECT_EQ(waiting.wParam, c.wParam);
  }
}

struct KeyCase {
  UINT message;
  WPARAM virtualKey;
  HeldModifiers held;
  bool isKey;
  TVirtualKey key;
  TShiftState shift;
};

TEST(Win32Keys, KeyDownsOfBothKindsBecomeKeysWithTheirModifiers) {
  const KeyCase cases[] = {
      {WM_KEYDOWN, VK_LEFT, {}, true, vkLeft, 0},
      {WM_KEYDOWN, VK_ESCAPE, {}, true, vkEscape, 0},
      {WM_KEYDOWN, VK_TAB, {true, false, false}, true, vkTab, ssShift},
      {WM_KEYDOWN, 'A', {false, true, false}, true, 'A', ssCtrl},
      // Alt held: the system's kind of key-down, still a key for the form (Alt+Tab, Alt+F4).
      {WM_SYSKEYDOWN, VK_F4, {false, false, true}, true, 115, ssAlt},
      {WM_SYSKEYDOWN, VK_F10, {}, true, 121, 0},
      {WM_SYSKEYDOWN, VK_UP, {true, true, true}, true, vkUp, ssShift | ssCtrl | ssAlt},
      {WM_KEYUP, VK_LEFT, {}, false, 0, 0},
      {WM_SYSKEYUP, VK_MENU, {false, false, true}, false, 0, 0},
      {WM_CHAR, 'a', {}, false, 0, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.message << " key " << c.virtualKey);
    const auto event = KeyEventFromMessage(c.message, c.virtualKey, c.held);
    ASSERT_EQ(event.has_value(), c.isKey);
    if (!event) continue;
    EXPECT_EQ(event->kind, WindowEvent::Kind::Key);
    EXPECT_EQ(event->key, c.key);
    EXPECT_EQ(event->shift, c.shift);
  }
}

TEST(Win32Text, ErrorLinesCarryTheSystemsWordsOnOneLine) {
  const std::string text = SystemErrorText(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_NE(text.find("ccess"), std::string::npos) << text;  // "Access denied" in English

  ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  const std::string line = LastErrorMessage("cannot create the window");
  EXPECT_EQ(line.rfind("cannot create the window: ", 0), 0u) << line;
  EXPECT_GT(line.size(), std::string("cannot create the window: ").size());
}

TEST(Win32Text, CodesWithoutWordsAreNamedByNumber) {
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "system error " + std::to_string(0x2FFFFFFF));
}

TEST(Win32Text, TitlesSurviveTheTripToTheSystemsUtf16) {
  const std::string title = "Velmora \xC3\xA9\xE2\x98\x85";  // é and a star
  const std::wstring wide = WideFromUtf8(title);
  EXPECT_EQ(wide, L"Velmora \u00E9\u2605");
  EXPECT_EQ(Utf8FromWide(wide), title);
}
}  // namespace
