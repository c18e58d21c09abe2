#pragma once

#include <cstdint>
#include <functional>

// How the system itself starts, waits for and pauses threads: one implementation per platform,
// chosen by file at build time. Threads.cpp puts the test hooks and the failure rules in front.

// Starts `body` on a new thread. False, or an exception, when none was started.
bool StartNativeThread(std::function<void()> body);

// Waits until every thread StartNativeThread started has returned.
void JoinNativeThreads();

void NativeSleep(std::uint32_t milliseconds);
