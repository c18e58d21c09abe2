#include "UiWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/WindowSystem.h"

namespace {
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM};
constexpr std::size_t kSignalCount = std::size(kTerminatingSignals);

// Read by the signal handler, on whichever thread it runs: lock-free atomics only.
std::atomic<int> signalWake{-1};
std::atomic<bool> signalled{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// What each signal had before, put back when the wake goes; UI thread only.
struct sigaction previousActions[kSignalCount];

void WriteOne(int descriptor) {
  const std::uint64_t one = 1;
  // Only fails when the counter is already far beyond zero: woken either way.
  [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

void WakeOnTerminatingSignal(int) {
  const int savedErrno = errno;
  signalled = true;
  if (const int descriptor = signalWake.load(); descriptor >= 0) WriteOne(descriptor);
  errno = savedErrno;
}
}  // namespace

UiWake::UiWake() : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (descriptor_ < 0) throw PlatformError("cannot make an event descriptor");
  int none = -1;
  hooksSignals_ = signalWake.compare_exchange_strong(none, descriptor_);
  if (!hooksSignals_) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kTerminatingSignals[i], nullptr, &previousActions[i]) != 0) continue;
    // A signal the launcher set to be ignored stays ignored, as it would with the default.
    if ((previousActions[i].sa_flags & SA_SIGINFO) == 0 && previousActions[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = &WakeOnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    // The signal only ends the UI thread's wait (poll never restarts); other calls carry on.
    action.sa_flags = SA_RESTART;
    sigaction(kTerminatingSignals[i], &action, nullptr);
  }
}

UiWake::~UiWake() {
  if (hooksSignals_) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      if (sigaction(kTerminatingSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == &WakeOnTerminatingSignal)
        sigaction(kTerminatingSignals[i], &previousActions[i], nullptr);
    }
    signalWake = -1;
  }
  close(descriptor_);
}

void UiWake::Wake() const {
  WriteOne(descriptor_);
}

void UiWake::Drain() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(descriptor_, &count, sizeof count);
}

bool UiWake::TakeSignal() const {
  return signalled.exchange(false);
}
