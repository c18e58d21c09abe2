#include "platform/x11/X11Screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/ScreenScale.h"
#include "platform/posix/ConnectionLost.h"
#include "platform/x11/X11WindowSystem.h"

namespace {

// X keysyms (the core mapping's first of each key) as the form's key handler sees them: the
// desktop's virtual-key codes.
TEST(VirtualKeyFromXKeysym, GivesTheDesktopsCodes) {
  struct Case {
    std::uint32_t keysym;
    TVirtualKey expected;
    const char* name;
  };
  const Case cases[] = {
      {0xff51, vkLeft, "Left"},
      {0xff52, vkUp, "Up"},
      {0xff53, vkRight, "Right"},
      {0xff54, vkDown, "Down"},
      {0xff1b, vkEscape, "Escape"},
      {'a', 'A', "a"},
      {'z', 'Z', "z"},
      {'Q', 'Q', "Q (a layout's upper case)"},
      {'0', '0', "0"},
      {'9', '9', "9"},
      {0xffbe, 112, "F1"},
      {0xffc9, 123, "F12"},
      {0xffca, 0, "F13"},
      {0xffb0, 96, "KP_0"},
      {0xffb9, 105, "KP_9"},
      {0xff9c, 97, "KP_End (KP_1, Num Lock off)"},
      {0xff97, 104, "KP_Up (KP_8)"},
      {0xffaa, 106, "KP_Multiply"},
      {0xff8d, vkReturn, "KP_Enter"},
      {0xff0d, vkReturn, "Return"},
      {' ', vkSpace, "space"},
      {0xff09, vkTab, "Tab"},
      {0xfe20, vkTab, "ISO_Left_Tab"},
      {0xff08, vkBack, "BackSpace"},
      {0xffe1, vkShift, "Shift_L"},
      {0xffe2, vkShift, "Shift_R"},
      {0xffe3, vkControl, "Control_L"},
      {0xffe4, vkControl, "Control_R"},
      {0xffe9, vkMenu, "Alt_L"},
      {0xffea, vkMenu, "Alt_R"},
      {0xffeb, 91, "Super_L"},
      {0xff56, 34, "Next"},
      {0xff50, 36, "Home"},
      {0xffff, 46, "Delete"},
      {';', 186, "semicolon"},
      {'/', 191, "slash"},
      {'\'', 222, "apostrophe"},
      {0, 0, "NoSymbol"},
      {0x1008ff12, 0, "XF86AudioMute"},
      {':', 0, "colon, a shifted character"},
      {0xe9, 0, "eacute"},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromXKeysym(c.keysym), c.expected) << c.name;
}

TEST(ShiftStateFromX, ModifiersCountAndLocksDoNot) {
  struct Case {
    std::uint16_t state;
    TShiftState expected;
  };
  const Case cases[] = {
      {0, 0},
      {XCB_MOD_MASK_SHIFT, ssShift},
      {XCB_MOD_MASK_CONTROL, ssCtrl},
      {XCB_MOD_MASK_1, ssAlt},
      {XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, ssShift | ssCtrl | ssAlt},
      {XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2, 0},  // Caps Lock, Num Lock
      {XCB_BUTTON_MASK_1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ShiftStateFromX(c.state), c.expected) << c.state;
}

struct DpiCase {
  const char* resources;  // as the X server holds them in RESOURCE_MANAGER
  double dpi;             // 0: none set, the window stays at its designed size
};

TEST(XftDpiFromResources, ReadsTheValueXftReads) {
  const DpiCase cases[] = {
      {"Xft.dpi:\t192\n", 192.0},
      {"Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0},
      {"*dpi:\t120\n", 120.0},  // a wildcard applies to Xft as well
      {"Xft.dpi: 96.5", 96.5},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192.0},  // the later line wins, as xrdb -merge leaves it
      {"Xcursor.size:\t48\n", 0.0},
      {"", 0.0},
      {nullptr, 0.0},
      {"Xft.dpi:\tlarge\n", 0.0},
      {"Xft.dpi:\t0\n", 0.0},
      {"Xft.dpi:\t-96\n", 0.0},
      {"Xft.dpis:\t192\n", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(XftDpiFromResources(c.resources), c.dpi)
        << (c.resources ? c.resources : "(no resources)");
}

struct FrameCase {
  const char* what;
  TPoint frameCorner;
  TSize frameInside;
  int frameBorder;
  TPoint clientCorner;
  TSize client;
  FrameExtents extents;
};

// Whatever the desktop's Xft.dpi holds, the window gets a size it can take: a value outside the
// honoured range, or no number at all, leaves it at its designed size (a line of 13 pixels).
TEST(XftDpiFromResources, AnyValueEndsInATextHeightTheWindowCanTake) {
  struct Case {
    std::string value;
    int textHeight;
  };
  const Case cases[] = {
      {"96", 13},   {"192", 26},   {"48", 7},      {"480", 65},  {"0", 13},
      {"1", 13},    {"2", 13},     {"3", 13},      {"-1", 13},   {"47.9", 13},
      {"481", 13},  {"1e308", 13}, {"1e-300", 13}, {"nan", 13},  {"inf", 13},
      {"-inf", 13}, {"abc", 13},   {"96abc", 13},  {"0x60", 13}, {std::string(100000, '9'), 13},
      {"", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Xft.dpi: " + c.value.substr(0, 20));
    const std::string resources = "Xft.dpi:\t" + c.value + "\n";
    EXPECT_EQ(FontTextHeight(XftDpiFromResources(resources.c_str())), c.textHeight);
  }
}

TEST(FrameExtentsAround, CountsTheFrameWindowsBorderOnEverySide) {
  const FrameCase cases[] = {
      {"title and border drawn inside the frame",
       {217, 180},
       {590, 407},
       0,
       {219, 209},
       {586, 376},
       {2, 2, 29, 2}},
      {"the frame window's own border",
       {217, 180},
       {586, 403},
       2,
       {219, 209},
       {586, 376},
       {2, 2, 29, 2}},
      {"no frame drawn: a tile the client's size",
       {0, 0},
       {586, 376},
       0,
       {0, 0},
       {586, 376},
       {0, 0, 0, 0}},
      {"a tile larger than the client",
       {0, 20},
       {1024, 748},
       0,
       {0, 20},
       {586, 376},
       {0, 438, 0, 372}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        FrameExtentsAround(c.frameCorner, c.frameInside, c.frameBorder, c.clientCorner, c.client),
        c.extents)
        << c.what;
}

// Whether thread `tid` of this process is blocked in write(2).
bool InWrite(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return file >> number && number == SYS_write;
}

// Whether every thread of process `pid` sleeps or has ended, none still running.
bool AtRest(pid_t pid) {
  std::error_code gone;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream file(task.path() / "stat");
    const std::string stat{std::istreambuf_iterator<char>(file), {}};
    const auto afterName = stat.rfind(") ");
    if (afterName == std::string::npos) continue;
    const char state = stat[afterName + 2];
    if (state != 'S' && state != 'Z' && state != 'X') return false;
  }
  return true;
}

// The UI thread and the render thread find the connection gone at nearly the same moment. The
// one that reports may be slow to get its line out (here: stderr is a full pipe); the other
// must not end the process under it.
TEST(ConnectionLoss, ALaterThreadLeavesTheFirstOneItsLine) {
  int err[2], cue[2];
  ASSERT_EQ(pipe(err), 0);
  ASSERT_EQ(pipe(cue), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(STDERR_FILENO, filler.data(), filler.size()) > 0) {
    }
    fcntl(STDERR_FILENO, F_SETFL, 0);
    pid_t first = 0;
    std::atomic<bool> started{false};
    std::thread([&] {
      first = static_cast<pid_t>(syscall(SYS_gettid));
      started = true;
      ReportConnectionLost();
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started || !InWrite(first))
      if (std::chrono::steady_clock::now() > deadline) _exit(3);
    [[maybe_unused]] const auto cued = write(cue[1], "!", 1);
    ReportConnectionLost();
  }
  // A failed assertion must not leave the child waiting for ever.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};
  close(err[1]);
  close(cue[1]);
  char mark = 0;
  ASSERT_EQ(read(cue[0], &mark, 1), 1) << "the first report never reached its write";
  // Only once the second report has either ended the process or settled to wait may the pipe
  // drain: draining sooner could let the first write finish before an ending cut it off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AtRest(child)) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  std::string text;
  char buffer[8192];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  reaper.pid = 0;
  close(err[0]);
  close(cue[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string line = "velmora: lost the connection to the display\n";
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.find_first_not_of('.'), text.size() - line.size());
}

}  // namespace
