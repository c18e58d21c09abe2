#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

#include "ProgramGlobals.h"
#include "platform/Random.h"
#include "platform/Threads.h"
#include "uMain.h"

// Stands in for the generator: hands out queued values in order and records the bound of every
// draw, so that placements are exact and their draw order is visible.
class ScriptedRandom {
 public:
  ScriptedRandom() {
    SetRandomSource([this](int n) { return Next(n); });
  }
  ~ScriptedRandom() { SetRandomSource({}); }
  ScriptedRandom(const ScriptedRandom&) = delete;
  ScriptedRandom& operator=(const ScriptedRandom&) = delete;

  void Push(std::initializer_list<int> values) { queue_.insert(queue_.end(), values); }
  void Push(int value) { queue_.push_back(value); }
  std::size_t Pending() const { return queue_.size(); }

  std::vector<int> bounds;            // N of every draw, in order
  std::function<void(int N)> onDraw;  // runs inside each draw, before it returns

 private:
  int Next(int n) {
    bounds.push_back(n);
    if (onDraw) onDraw(n);
    if (queue_.empty()) {
      ADD_FAILURE() << "unexpected draw below " << n;
      return 0;
    }
    const int value = queue_.front();
    queue_.pop_front();
    EXPECT_GE(value, 0);
    EXPECT_LT(value, n) << "scripted value out of the drawn range";
    return value;
  }

  std::deque<int> queue_;
};

// Puts the globals the starfield shares with the window back to their load-time state around
// every test, and makes sure no thread a test started outlives it.
class StarfieldGlobals : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    StopRequested = true;
    WaitForThreads();
    SetRandomSource({});
    SetSleepFunction({});
    SetThreadStarter({});
    Reset();
  }

 private:
  static void Reset() { ResetProgramGlobals(); }
};
