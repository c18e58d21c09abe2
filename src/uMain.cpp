#include "uMain.h"

#include <cmath>

#include "platform/Application.h"
#include "platform/Threads.h"
#include "starfield/RenderThread.h"

TfrmMain* frmMain = nullptr;

std::atomic<double> CenterX{0.0};
std::atomic<double> CenterY{0.0};
double TargetX = 0.0;
double TargetY = 0.0;

std::atomic<bool> StopRequested{false};
std::atomic<bool> ThreadRunning{false};

namespace {
constexpr double kSnapDistance = 2.0;
constexpr double kCenterDivisor = 10;
constexpr double kTargetDivisor = 20;
constexpr std::uint32_t kIntervalCeiling = 500;
constexpr std::uint32_t kIntervalAfterKey = 1;

// Eases one axis of the vanishing point toward its target; true when it moved.
bool EaseCenter(std::atomic<double>& center, double target) {
  const double c = center.load(std::memory_order_relaxed);
  if (std::abs(c - target) > kSnapDistance) {
    center.store(c + (target - c) / kCenterDivisor, std::memory_order_relaxed);
    return true;
  }
  if (c != target) {
    center.store(target, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// Draws one axis of the target back toward the middle of the window.
void EaseTarget(double& target, double middle) {
  if (std::abs(target - middle) > kSnapDistance)
    target = target + (middle - target) / kTargetDivisor;
  else
    target = middle;
}
}  // namespace

const TFormDefinition TfrmMain::Definition = {
    .Caption = "Velmora",
    .ClientWidth = 586,
    .ClientHeight = 376,
    .BorderStyle = TBorderStyle::bsDialog,
    .Color = clBlack,
    .Position = TPosition::poDesktopCenter,
    .KeyPreview = true,
    .Font = {.Name = "Tahoma", .Height = -11, .Color = 0x000000},
    .PixelsPerInch = 96,
    .TextHeight = 13,
};

TfrmMain::TfrmMain(TApplication& Application)
    : TForm(Application, Definition), tmrMain(*this, 50, true), tmrCtrl(*this, 100, true) {
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnDestroy = [this](TObject* Sender) { FormDestroy(Sender); };
  OnKeyDown = [this](TObject* Sender, TVirtualKey& Key, TShiftState Shift) {
    FormKeyDown(Sender, Key, Shift);
  };
  tmrMain.OnTimer = [this](TObject* Sender) { tmrMainTimer(Sender); };
  tmrCtrl.OnTimer = [this](TObject* Sender) { tmrCtrlTimer(Sender); };
}

void TfrmMain::tmrMainTimer(TObject* /*Sender*/) {
  tmrMain.SetEnabled(false);
  // A tick still pending while the closing window pumps messages must not start a thread.
  if (StopRequested) return;
  // Raised before the start, not by the thread itself, so that a close in between waits.
  ThreadRunning = true;
  if (!CreateThread(StarfieldThreadProc, nullptr)) ThreadRunning = false;
}

void TfrmMain::FormDestroy(TObject* /*Sender*/) {
  StopRequested = true;
  Application->ProcessMessages();
  while (ThreadRunning) {
    Sleep(200);
    Application->ProcessMessages();
  }
}

void TfrmMain::FormCreate(TObject* /*Sender*/) {
  CenterX = Width() / 2.0;
  CenterY = Height() / 2.0;
  TargetX = CenterX;
  TargetY = CenterY;
}

void TfrmMain::FormKeyDown(TObject* /*Sender*/, TVirtualKey& Key, TShiftState /*Shift*/) {
  switch (Key) {
    case vkRight: TargetX = 0; break;
    case vkDown: TargetY = 0; break;
    case vkLeft: TargetX = Width(); break;
    case vkUp: TargetY = Height(); break;
    case vkEscape:
      TargetX = Width() / 2.0;
      TargetY = Height() / 2.0;
      break;
    default: break;
  }
  tmrCtrl.SetInterval(kIntervalAfterKey);
}

void TfrmMain::tmrCtrlTimer(TObject* /*Sender*/) {
  if (tmrCtrl.Interval() < kIntervalCeiling) tmrCtrl.SetInterval(tmrCtrl.Interval() + 1);
  if (EaseCenter(CenterX, TargetX)) Repaint();
  if (EaseCenter(CenterY, TargetY)) Repaint();
  EaseTarget(TargetX, Width() / 2.0);
  EaseTarget(TargetY, Height() / 2.0);
}
