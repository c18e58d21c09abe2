#include "Threads.h"

#include <mutex>

#include "NativeThreads.h"

namespace {
struct Hooks {
  std::mutex mutex;
  std::function<bool(std::function<void()>)> starter;
  std::function<void(std::uint32_t)> sleep;
};
Hooks& Threads() {
  static Hooks hooks;
  return hooks;
}
}  // namespace

bool CreateThread(TThreadStartRoutine Entry, void* Parameter) {
  // Any failure to start, out of threads or out of memory alike, means no thread: the caller
  // must never wait for one that does not exist.
  try {
    auto body = [Entry, Parameter] {
      try {
        Entry(Parameter);
      } catch (...) {
        // The routine has already cleaned up after itself; the failure ends this thread only.
      }
    };
    std::function<bool(std::function<void()>)> starter;
    {
      std::lock_guard lock(Threads().mutex);
      starter = Threads().starter;
    }
    return starter ? starter(body) : StartNativeThread(body);
  } catch (...) {
    return false;
  }
}

void WaitForThreads() {
  JoinNativeThreads();
}

void Sleep(std::uint32_t Milliseconds) {
  std::function<void(std::uint32_t)> sleep;
  {
    std::lock_guard lock(Threads().mutex);
    sleep = Threads().sleep;
  }
  if (sleep) {
    sleep(Milliseconds);
    return;
  }
  NativeSleep(Milliseconds);
}

void SetThreadStarter(std::function<bool(std::function<void()>)> starter) {
  std::lock_guard lock(Threads().mutex);
  Threads().starter = std::move(starter);
}

void SetSleepFunction(std::function<void(std::uint32_t)> sleep) {
  std::lock_guard lock(Threads().mutex);
  Threads().sleep = std::move(sleep);
}
