// Thread start and sleep, and a test's hold on both.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/Threads.h"

namespace {
class ThreadServices : public ::testing::Test {
 protected:
  void TearDown() override {
    WaitForThreads();
    SetThreadStarter({});
    SetSleepFunction({});
  }
};

// Atomic because a started thread writes it and the test's thread reads it.
std::atomic<int> ranWith = 0;

std::uint32_t RecordParameter(void* parameter) {
  ranWith = *static_cast<int*>(parameter);
  return 0;
}

std::uint32_t Throw(void* parameter) {
  // Stored before the throw, so the test can tell a routine that ran and failed from one that
  // never started.
  static_cast<std::atomic<bool>*>(parameter)->store(true);
  throw std::runtime_error("failure inside the routine");
}

TEST_F(ThreadServices, CreateThreadRunsTheRoutineWithItsParameter) {
  int parameter = 42;
  ranWith = 0;
  ASSERT_TRUE(CreateThread(RecordParameter, &parameter));
  // The routine reads the parameter through a pointer into this stack frame, so the wait must come
  // before the test returns.
  WaitForThreads();
  EXPECT_EQ(ranWith, 42);
}

TEST_F(ThreadServices, AFailureLeavingTheRoutineEndsOnlyItsThread) {
  std::atomic<bool> reached = false;
  ASSERT_TRUE(CreateThread(Throw, &reached));
  WaitForThreads();
  EXPECT_TRUE(reached);
}

TEST_F(ThreadServices, TestsCanTakeOverThreadStartAndSleep) {
  std::vector<std::function<void()>> started;
  SetThreadStarter([&](std::function<void()> body) {
    started.push_back(std::move(body));
    return true;
  });
  int parameter = 7;
  ranWith = 0;
  EXPECT_TRUE(CreateThread(RecordParameter, &parameter));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ranWith, 0) << "held until the test runs it";
  // Runs the held body on the test's own thread, so the result can be checked at once without a
  // wait.
  started[0]();
  EXPECT_EQ(ranWith, 7);

  SetThreadStarter([](std::function<void()>) { return false; });
  EXPECT_FALSE(CreateThread(RecordParameter, &parameter)) << "a refused start is reported";

  std::vector<std::uint32_t> pauses;
  SetSleepFunction([&](std::uint32_t ms) { pauses.push_back(ms); });
  Sleep(10);
  Sleep(200);
  EXPECT_EQ(pauses, (std::vector<std::uint32_t>{10, 200}));
}
}  // namespace
