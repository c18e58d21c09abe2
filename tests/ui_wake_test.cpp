#include "platform/posix/UiWake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <thread>

namespace {
// Whether the wake's descriptor turns readable within five seconds.
bool Woken(const UiWake& wake) {
  pollfd watched{wake.Descriptor(), POLLIN, 0};
  return poll(&watched, 1, 5000) == 1 && (watched.revents & POLLIN) != 0;
}

bool AlreadyWoken(const UiWake& wake) {
  pollfd watched{wake.Descriptor(), POLLIN, 0};
  return poll(&watched, 1, 0) == 1;
}

using Handler = void (*)(int);
Handler HandlerOf(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

TEST(UiWake, AFrameDrawnOnAnotherThreadEndsTheWaitUntilDrained) {
  const UiWake wake;
  EXPECT_FALSE(AlreadyWoken(wake));
  std::thread([&wake] { wake.Wake(); }).join();
  EXPECT_TRUE(Woken(wake));
  wake.Drain();
  EXPECT_FALSE(AlreadyWoken(wake)) << "two wakes before a drain are one";
}

// A terminating signal left at its default wakes instead of ending the process, on whichever
// thread, and TakeSignal tells it once; an ignored one stays ignored; once the wake is gone, the
// defaults are back.
TEST(UiWake, TerminatingSignalsWakeInsteadOfEnding) {
  std::signal(SIGINT, SIG_IGN);
  ASSERT_EQ(HandlerOf(SIGTERM), SIG_DFL);
  {
    const UiWake wake;
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    EXPECT_FALSE(wake.TakeSignal());
    for (int signals = 1; signals <= 2; ++signals) {
      std::thread([] { std::raise(SIGTERM); }).join();
      EXPECT_TRUE(Woken(wake)) << "signal " << signals;
      wake.Drain();
      EXPECT_TRUE(wake.TakeSignal());
      EXPECT_FALSE(wake.TakeSignal()) << "one signal, told once";
    }
  }
  EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}
}  // namespace
