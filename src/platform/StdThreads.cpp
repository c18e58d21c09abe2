#include "NativeThreads.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::mutex mutex;
std::vector<std::thread> threads;

// SIGINT and SIGTERM blocked on the calling thread while it lives, so that a thread started
// meanwhile inherits them blocked.
class TerminatingSignalsBlocked {
 public:
  TerminatingSignalsBlocked() {
    sigset_t terminating;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGINT);
    sigaddset(&terminating, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminating, &previous_);
  }
  ~TerminatingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
  TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};
}  // namespace

bool StartNativeThread(std::function<void()> body) {
  // The terminating signals are for the thread that waits for them and turns them into a close,
  // so the system delivers them there, never to a worker.
  const TerminatingSignalsBlocked blocked;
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
