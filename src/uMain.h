#pragma once

#include <atomic>

#include "platform/Form.h"
#include "platform/Timer.h"

class TApplication;

// The main window: the steering of the vanishing point and the start and stop of the render
// thread. All handlers run on the UI thread.
class TfrmMain final : public TForm {
 public:
  explicit TfrmMain(TApplication& Application);

  TTimer tmrMain;  // starts the render thread once, shortly after the window is up
  TTimer tmrCtrl;  // eases the vanishing point toward its target

  void tmrMainTimer(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormCreate(TObject* Sender);
  void FormKeyDown(TObject* Sender, TVirtualKey& Key, TShiftState Shift);
  void tmrCtrlTimer(TObject* Sender);

  static const TFormDefinition Definition;
};

extern TfrmMain* frmMain;

// The vanishing point, in window pixels: written by the UI thread, read by the render thread.
extern std::atomic<double> CenterX;
extern std::atomic<double> CenterY;
// Where the vanishing point is heading; UI thread only.
extern double TargetX;
extern double TargetY;

// Set once by the closing window; read by the render thread before every frame.
extern std::atomic<bool> StopRequested;
// Raised while a render thread is started and has not left its frame loop.
extern std::atomic<bool> ThreadRunning;
