// Timers on a form: when they fire, and how a new interval or a pause restarts them.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/Timer.h"
#include "platform/headless/HeadlessWindowSystem.h"

// A form with one 100 ms timer on the in-memory window, the clock driven by the test.
class TimerOnForm : public testing::Test {
 protected:
  static TFormDefinition Small() {
    TFormDefinition definition;
    definition.ClientWidth = 8;
    definition.ClientHeight = 8;
    return definition;
  }

  TimerOnForm() : app_(ws_), form_(app_, Small()) {
    timer_.OnTimer = [this](TObject*) { ++ticks_; };
  }

  // Moves the clock on and dispatches what is due; returns the ticks that fired.
  int After(int milliseconds) {
    ws_.Advance(std::chrono::milliseconds(milliseconds));
    const int before = ticks_;
    form_.FireDueTimers(ws_.Now());
    return ticks_ - before;
  }

  HeadlessWindowSystem ws_;
  TApplication app_;
  TForm form_;
  TTimer timer_{form_, 100, true};
  int ticks_ = 0;
};

TEST_F(TimerOnForm, ALateTimerFiresOnceAndCountsItsNextIntervalFromThen) {
  EXPECT_EQ(After(350), 1) << "three intervals missed: one tick, no burst";
  EXPECT_EQ(After(99), 0);
  EXPECT_EQ(After(1), 1);
}

TEST_F(TimerOnForm, ANewIntervalRestartsTheCountdownAndTheSameOneDoesNot) {
  EXPECT_EQ(After(60), 0);
  timer_.SetInterval(100);  // unchanged: the countdown runs on
  EXPECT_EQ(After(40), 1);
  EXPECT_EQ(After(60), 0);
  timer_.SetInterval(50);  // new: 50 ms from now
  EXPECT_EQ(After(40), 0);
  EXPECT_EQ(After(10), 1);
}

TEST_F(TimerOnForm, ADisabledTimerNeverFiresAndRestartsWhenEnabled) {
  timer_.SetEnabled(false);
  EXPECT_EQ(After(1000), 0);
  timer_.SetEnabled(true);
  EXPECT_EQ(After(99), 0);
  EXPECT_EQ(After(1), 1);
}
