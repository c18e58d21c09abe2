#pragma once

#include <chrono>
#include <string>

// How an X server on a display met a connection: let it in, turned it away, was not there, or
// had not answered in time.
enum class X11Answer { Accepted, Refused, None, Silent };

// How long an X server has to answer ProbeX11Display.
inline constexpr std::chrono::seconds kX11AnswerTime{5};

// How an X server on `display` meets a short-lived connection of this function's own, without a
// word on stderr, within kX11AnswerTime. Forks: to be called before the program starts any
// other thread.
X11Answer ProbeX11Display(const std::string& display);

// Returns when the X server DISPLAY names lets a client in; otherwise throws PlatformError saying
// why, in the words the user reads. Forks, as ProbeX11Display does.
void RequireX11Display();
