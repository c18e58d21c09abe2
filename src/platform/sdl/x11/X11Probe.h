#pragma once

#include <chrono>
#include <string>

#include "platform/sdl/DisplayChoice.h"

// How long an X server has to answer ProbeX11Display.
inline constexpr std::chrono::seconds kX11AnswerTime{5};

// How an X server on `display` meets a short-lived connection of this function's own, without a
// word on stderr, within kX11AnswerTime. Forks: to be called before the program starts any
// other thread.
X11Answer ProbeX11Display(const std::string& display);
