#include "platform/UiThreadWake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {
// Whether the wake's descriptor turns readable within five seconds.
bool Woken(const UiThreadWake& wake) {
  pollfd watched{wake.Descriptor(), POLLIN, 0};
  return poll(&watched, 1, 5000) == 1 && (watched.revents & POLLIN) != 0;
}

bool AlreadyWoken(const UiThreadWake& wake) {
  pollfd watched{wake.Descriptor(), POLLIN, 0};
  return poll(&watched, 1, 0) == 1;
}

// Stands in for SDL's handler, which puts itself back in place each time it runs.
std::atomic<int> sdlHandlerRuns{0};
void SdlLikeHandler(int signal) {
  ++sdlHandlerRuns;
  std::signal(signal, &SdlLikeHandler);
}

using Handler = void (*)(int);
Handler HandlerOf(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

TEST(UiThreadWake, AFrameDrawnOnAnotherThreadEndsTheWaitUntilDrained) {
  const auto wake = UiThreadWake::Make();
  ASSERT_TRUE(wake);
  EXPECT_FALSE(AlreadyWoken(*wake));
  std::thread([&wake] { wake->Wake(); }).join();
  EXPECT_TRUE(Woken(*wake));
  wake->Drain();
  EXPECT_FALSE(AlreadyWoken(*wake)) << "two wakes before a drain are one";
}

// A terminating signal, on whichever thread it arrives and however often, still does what SDL's
// handler does and also ends the wait; once the wake is gone SDL's handler is in place again, so
// that SDL can reset it when it quits. A signal SDL does not handle is left as it is.
TEST(UiThreadWake, TerminatingSignalsRunSdlsHandlerAndWakeOnAnyThread) {
  std::signal(SIGTERM, &SdlLikeHandler);
  ASSERT_EQ(HandlerOf(SIGINT), SIG_DFL);
  {
    const auto wake = UiThreadWake::Make();
    ASSERT_TRUE(wake);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
    for (int signals = 1; signals <= 2; ++signals) {
      std::thread([] { std::raise(SIGTERM); }).join();
      EXPECT_TRUE(Woken(*wake)) << "signal " << signals;
      EXPECT_EQ(sdlHandlerRuns, signals);
      wake->Drain();
    }
  }
  EXPECT_EQ(HandlerOf(SIGTERM), &SdlLikeHandler);
  std::signal(SIGTERM, SIG_DFL);
}
// Where the window system handles them itself (X11), a terminating signal left at its default
// wakes instead of ending the process, on whichever thread, and TakeSignal tells it once; an
// ignored one stays ignored; once the wake is gone, the defaults are back.
TEST(UiThreadWake, TakenSignalsWakeInsteadOfEnding) {
  std::signal(SIGINT, SIG_IGN);
  ASSERT_EQ(HandlerOf(SIGTERM), SIG_DFL);
  {
    const auto wake = UiThreadWake::Make(UiThreadWake::Signals::Taken);
    ASSERT_TRUE(wake);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    EXPECT_FALSE(wake->TakeSignal());
    std::thread([] { std::raise(SIGTERM); }).join();
    EXPECT_TRUE(Woken(*wake));
    wake->Drain();
    EXPECT_TRUE(wake->TakeSignal());
    EXPECT_FALSE(wake->TakeSignal()) << "one signal, told once";
  }
  EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}
}  // namespace
