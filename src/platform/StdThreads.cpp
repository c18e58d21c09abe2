#include "NativeThreads.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::mutex mutex;
std::vector<std::thread> threads;
}  // namespace

bool StartNativeThread(std::function<void()> body) {
  std::lock_guard lock(mutex);
  threads.emplace_back(std::move(body));
  return true;
}

void JoinNativeThreads() {
  std::vector<std::thread> started;
  {
    std::lock_guard lock(mutex);
    started.swap(threads);
  }
  for (std::thread& thread : started) thread.join();
}

void NativeSleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
