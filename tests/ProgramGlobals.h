#pragma once

#include "uMain.h"

// The program keeps its run-time state in globals; every test starts from their load values.
inline void ResetProgramGlobals() {
  CenterX = 0.0;
  CenterY = 0.0;
  TargetX = 0.0;
  TargetY = 0.0;
  StopRequested = false;
  ThreadRunning = false;
}
