/*
 * Drives the main window with scripted keys and hand-run timer ticks on a headless window system,
 * and checks how the centre chases its target. An arrow or Escape moves the target, and a key that
 * reaches the form drops the interval of tmrCtrl to 1. A tick then moves the centre towards the
 * target and the target towards the middle of the window, and raises the interval by one up to
 * 500. The state lives in globals and in the form, so the fixture resets the globals and builds a
 * new form for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramHarness.h"
#include "platform/Application.h"
#include "platform/Threads.h"
#include "platform/headless/HeadlessWindowSystem.h"
#include "uMain.h"

namespace {
using namespace std::chrono_literals;

// A key that steers nothing, which shows the interval reset apart from any change of target.
constexpr TVirtualKey kLetterA = 'A';

// The main window on the headless backend with an outer size of 592 x 397, so its middle is
// (296, 198.5). The render thread is kept out: these cases are about the UI thread alone.
class Steering : public testing::Test {
 protected:
  // The globals are reset before the form exists, so nothing a former test left in them reaches
  // it. The size is asserted because the expected positions below are worked out from it; a
  // failure here skips the test body.
  void SetUp() override {
    ResetProgramGlobals();
    app_.CreateForm(frmMain);
    frmMain->tmrMain.SetEnabled(false);
    ASSERT_EQ(frmMain->Width(), 592);
    ASSERT_EQ(frmMain->Height(), 397);
  }

  // Runs while ws_ and app_ are still alive: the form goes first, then any thread still running is
  // waited for, so none outlives the test.
  void TearDown() override {
    app_.DestroyForms();
    WaitForThreads();
  }

  // The leading :: is needed, since the member's own name hides the harness function of the same
  // name.
  void Press(TVirtualKey key, TShiftState shift = 0) { ::Press(ws_, app_, key, shift); }
  void Tick() { ::Tick(ws_, app_); }

  // Must stay declared before app_, which is built from a reference to it and is destroyed first.
  HeadlessWindowSystem ws_{{3, 3, 20, 1}};
  TApplication app_{ws_};
};

// One action of a script. Only the fields that belong to its kind are read; the rest keep their
// defaults.
struct Step {
  enum Kind { Key, Tick, SetCenter, SetTarget, SetInterval } kind;
  TVirtualKey key = 0;
  TShiftState shift = 0;
  double x = 0, y = 0;
  std::uint32_t interval = 0;
};
Step KeyStep(TVirtualKey key, TShiftState shift = 0) {
  return {Step::Key, key, shift};
}
const Step kTick{Step::Tick};
Step CenterAt(double x, double y) {
  return {Step::SetCenter, 0, 0, x, y};
}
Step TargetAt(double x, double y) {
  return {Step::SetTarget, 0, 0, x, y};
}
Step IntervalOf(std::uint32_t interval) {
  return {.kind = Step::SetInterval, .interval = interval};
}

// A script and the state expected after its last step. A tick repaints once for each axis on which
// the centre moved, so a diagonal move counts 2; a move of the target alone counts 0.
struct SteeringCase {
  const char* name;
  std::vector<Step> steps;
  double centerX, centerY, targetX, targetY;
  std::uint32_t interval;
  int repaints;

  friend void PrintTo(const SteeringCase& c, std::ostream* out) { *out << c.name; }
};

class SteeringCases : public Steering, public testing::WithParamInterface<SteeringCase> {};

// On a tick the centre covers a tenth of its gap and the target a twentieth, and a gap of 2 or
// less is closed at once. Left puts the target at 592: the centre goes from 296 to 296 + 29.6 =
// 325.6, the target back to 592 - 296 / 20 = 577.2, and the interval from 1 to 2.
TEST_P(SteeringCases, EndState) {
  const SteeringCase& c = GetParam();
  // Read after SetUp, so that presents made while the form was created don't count.
  const int presentsBefore = ws_.Presents();
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Key: Press(step.key, step.shift); break;
      case Step::Tick: Tick(); break;
      // Written straight into the globals, past the form, so the script can start from a gap that
      // no key produces.
      case Step::SetCenter:
        CenterX = step.x;
        CenterY = step.y;
        break;
      case Step::SetTarget:
        TargetX = step.x;
        TargetY = step.y;
        break;
      case Step::SetInterval: frmMain->tmrCtrl.SetInterval(step.interval); break;
    }
  }
  // Compared with a tolerance of a few units in the last place, as tenths such as 29.6 have no
  // exact binary form.
  EXPECT_DOUBLE_EQ(CenterX, c.centerX);
  EXPECT_DOUBLE_EQ(CenterY, c.centerY);
  EXPECT_DOUBLE_EQ(TargetX, c.targetX);
  EXPECT_DOUBLE_EQ(TargetY, c.targetY);
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), c.interval);
  // With no render thread, only a repaint presents the window.
  EXPECT_EQ(ws_.Presents() - presentsBefore, c.repaints) << "repaints";
}

// Middle of the window: (296, 198.5); outer size 592 x 397.
INSTANTIATE_TEST_SUITE_P(
    , SteeringCases,
    testing::Values(
        SteeringCase{"AtRestATickOnlyRaisesTheInterval", {kTick}, 296, 198.5, 296, 198.5, 101, 0},
        SteeringCase{
            "GapOfExactly2Snaps", {CenterAt(298, 198.5), kTick}, 296, 198.5, 296, 198.5, 101, 1},
        SteeringCase{"GapJustOver2Eases",
                     {CenterAt(298.5, 198.5), kTick},
                     298.25,
                     198.5,
                     296,
                     198.5,
                     101,
                     1},
        // The centre follows the target it had before the target's own step.
        SteeringCase{"TargetGapOfExactly2Snaps",
                     {TargetAt(298, 200.5), kTick},
                     298,
                     200.5,
                     296,
                     198.5,
                     101,
                     2},
        SteeringCase{"TargetGapJustOver2Eases",
                     {TargetAt(298.5, 198.5), kTick},
                     296.25,
                     198.5,
                     298.375,
                     198.5,
                     101,
                     1},
        SteeringCase{"BothAxesMovedRepaintTwice",
                     {CenterAt(294, 200.5), kTick},
                     296,
                     198.5,
                     296,
                     198.5,
                     101,
                     2},
        SteeringCase{"EscapeAtRestMovesNothing", {KeyStep(vkEscape)}, 296, 198.5, 296, 198.5, 1, 0},
        SteeringCase{"RightThenDownSetBothTargets",
                     {KeyStep(vkRight), KeyStep(vkDown)},
                     296,
                     198.5,
                     0,
                     0,
                     1,
                     0},
        SteeringCase{"RightThenDownMoveBothAxes",
                     {KeyStep(vkRight), KeyStep(vkDown), kTick},
                     266.4,
                     178.65,
                     14.8,
                     9.925,
                     2,
                     2},
        SteeringCase{"ArrowKeepsTheOtherAxisTarget",
                     {KeyStep(vkUp), KeyStep(vkLeft)},
                     296,
                     198.5,
                     592,
                     397,
                     1,
                     0},
        SteeringCase{
            "LetterOnlyResetsTheInterval", {KeyStep(kLetterA)}, 296, 198.5, 296, 198.5, 1, 0},
        SteeringCase{"KeyAtInterval500Gives1",
                     {IntervalOf(500), KeyStep(kLetterA)},
                     296,
                     198.5,
                     296,
                     198.5,
                     1,
                     0},
        SteeringCase{"LeftThenATick", {KeyStep(vkLeft), kTick}, 325.6, 198.5, 577.2, 198.5, 2, 1},
        SteeringCase{"UpThenATick", {KeyStep(vkUp), kTick}, 296, 218.35, 296, 387.075, 2, 1},
        SteeringCase{"EscapeBringsTheTargetHomeNotTheCentre",
                     {KeyStep(vkLeft), kTick, KeyStep(vkEscape)},
                     325.6,
                     198.5,
                     296,
                     198.5,
                     1,
                     1},
        SteeringCase{"TabNeverReachesTheWindow", {KeyStep(vkTab)}, 296, 198.5, 296, 198.5, 100, 0},
        SteeringCase{"ShiftTabNeverReachesTheWindow",
                     {KeyStep(vkTab, ssShift)},
                     296,
                     198.5,
                     296,
                     198.5,
                     100,
                     0},
        SteeringCase{
            "CtrlTabIsAnOrdinaryKey", {KeyStep(vkTab, ssCtrl)}, 296, 198.5, 296, 198.5, 1, 0},
        SteeringCase{"CtrlShiftTabIsAnOrdinaryKey",
                     {KeyStep(vkTab, ssCtrl | ssShift)},
                     296,
                     198.5,
                     296,
                     198.5,
                     1,
                     0},
        SteeringCase{
            "AltTabIsAnOrdinaryKey", {KeyStep(vkTab, ssAlt)}, 296, 198.5, 296, 198.5, 1, 0}),
    [](const testing::TestParamInfo<SteeringCase>& info) { return std::string(info.param.name); });

// At rest nothing moves, so only the interval changes: 101 after the first tick, 500 after the
// 400th. The two extra ticks show that it stays there.
TEST_F(Steering, IntervalClimbsFrom100To500In400TicksAndStops) {
  const int presentsBefore = ws_.Presents();
  for (int tick = 1; tick <= 400; ++tick) {
    Tick();
    ASSERT_EQ(frmMain->tmrCtrl.Interval(), 100u + tick) << "tick " << tick;
  }
  Tick();
  Tick();
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 500u);
  EXPECT_EQ(ws_.Presents(), presentsBefore);
  EXPECT_EQ(CenterX, 296.0);
  EXPECT_EQ(CenterY, 198.5);
}

// Setting the interval to the value it already has must not restart the timer, or a key repeating
// faster than the interval would hold off every tick. The interval of 2 also shows that exactly
// one tick ran; a second would have made it 3.
TEST_F(Steering, KeyAtIntervalOneKeepsTheRunningCountdown) {
  Press(vkLeft);
  ASSERT_EQ(frmMain->tmrCtrl.Interval(), 1u);
  ws_.Advance(500us);
  Press(vkLeft);
  ws_.Advance(500us);
  app_.ProcessMessages();
  // Due 1 ms after the first key; a restart by the second would have pushed it to 1.5 ms.
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 2u);
  EXPECT_DOUBLE_EQ(CenterX, 325.6);
}

// The key comes at 99.5 ms, half a millisecond before the first tick is due. The new countdown of
// 1 ms replaces the old one, so nothing happens at 100 ms and the tick comes at 100.5 ms.
TEST_F(Steering, NewIntervalRestartsTheCountdown) {
  ws_.Advance(99500us);
  Press(kLetterA);
  ws_.Advance(500us);
  app_.ProcessMessages();
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 1u) << "ticked at the old 100 ms deadline";
  ws_.Advance(500us);
  app_.ProcessMessages();
  EXPECT_EQ(frmMain->tmrCtrl.Interval(), 2u) << "no tick 1 ms after the key";
}

// The centre climbs while the target is ahead of it, peaks near 449 on the 13th tick, then follows
// the target home.
TEST_F(Steering, AfterAPushTheCentreSwingsOutAndComesHomeExactly) {
  Press(vkLeft);
  double furthest = CenterX;
  int ticks = 0;
  // Both values are tested because the centre still stands at 296 when the loop starts. Exact
  // equality can be reached only because small gaps are closed outright; the limit of 1000 ticks
  // turns a run that never settles into a failure instead of a hang.
  while ((CenterX != 296.0 || TargetX != 296.0) && ticks < 1000) {
    Tick();
    ++ticks;
    furthest = std::max(furthest, CenterX.load());
  }
  EXPECT_EQ(CenterX, 296.0);
  EXPECT_EQ(TargetX, 296.0);
  EXPECT_GT(furthest, 400.0);
  EXPECT_LT(furthest, 592.0);
  // Once home a tick repaints nothing more.
  const int presents = ws_.Presents();
  Tick();
  EXPECT_EQ(ws_.Presents(), presents);
}

}  // namespace
