#include "Threads.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::function<bool(std::function<void()>)> starter;
  std::function<void(std::uint32_t)> sleep;
};
Registry& Threads() {
  static Registry registry;
  return registry;
}

bool StartStdThread(std::function<void()> body) {
  Registry& registry = Threads();
  std::lock_guard lock(registry.mutex);
  registry.threads.emplace_back(std::move(body));
  return true;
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
    return starter ? starter(body) : StartStdThread(body);
  } catch (...) {
    return false;
  }
}

void WaitForThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(Threads().mutex);
    threads.swap(Threads().threads);
  }
  for (std::thread& thread : threads) thread.join();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void SetThreadStarter(std::function<bool(std::function<void()>)> starter) {
  std::lock_guard lock(Threads().mutex);
  Threads().starter = std::move(starter);
}

void SetSleepFunction(std::function<void(std::uint32_t)> sleep) {
  std::lock_guard lock(Threads().mutex);
  Threads().sleep = std::move(sleep);
}
