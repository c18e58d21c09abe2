#pragma once

#include <array>
#include <cstdint>

#include "platform/Types.h"

class TCanvas;

// The gray box: a closed outline from half to one and a half times the vanishing point.
std::array<TPoint, 5> MakeCenterBox(double centerX, double centerY);

// The render thread's routine on a given canvas and outer window size: builds the stars, draws
// a frame every 10 ms plus its cost until StopRequested, keeping ThreadRunning raised meanwhile.
std::uint32_t RenderStarfield(TCanvas& canvas, int width, int height);

// The render thread's entry, drawing on the main window; the parameter is ignored.
std::uint32_t StarfieldThreadProc(void* Parameter);
