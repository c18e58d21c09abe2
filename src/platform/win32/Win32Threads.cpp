// The platform's threads on Windows: the system's own CreateThread and Sleep.
#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Win32Handles.h"
#include "platform/NativeThreads.h"

namespace {
std::mutex mutex;
std::vector<UniqueHandle> threads;

DWORD WINAPI RunBody(LPVOID parameter) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}
}  // namespace

bool StartNativeThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  std::lock_guard lock(mutex);
  threads.reserve(threads.size() + 1);  // so that keeping the handle cannot fail once it runs
  UniqueHandle thread(::CreateThread(nullptr, 0, RunBody, owned.get(), 0, nullptr));
  if (!thread) return false;
  owned.release();  // the thread frees it
  threads.push_back(std::move(thread));
  return true;
}

void JoinNativeThreads() {
  std::vector<UniqueHandle> started;
  {
    std::lock_guard lock(mutex);
    started.swap(threads);
  }
  for (const UniqueHandle& thread : started) ::WaitForSingleObject(thread.get(), INFINITE);
}

void NativeSleep(std::uint32_t milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds));
}
