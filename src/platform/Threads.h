#pragma once

#include <cstdint>
#include <functional>

// The entry of a thread started with CreateThread: one pointer-sized parameter, a 32-bit result.
using TThreadStartRoutine = std::uint32_t (*)(void* Parameter);

// Starts `Entry(Parameter)` on a new thread at once. Returns false when no thread could be
// started. An exception leaving the entry ends that thread only.
bool CreateThread(TThreadStartRoutine Entry, void* Parameter);

// Waits until every thread started with CreateThread has returned. Called once at process exit
// (and by tests between cases), after the threads were asked to stop, so that nothing is torn
// down under a thread that is still finishing.
void WaitForThreads();

// Pauses the calling thread.
void Sleep(std::uint32_t Milliseconds);

// Tests replace how threads start and how Sleep pauses; an empty function restores the default.
void SetThreadStarter(std::function<bool(std::function<void()> body)> starter);
void SetSleepFunction(std::function<void(std::uint32_t Milliseconds)> sleep);
