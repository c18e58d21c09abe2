#include "UiThreadWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM};
constexpr std::size_t kSignalCount = std::size(kTerminatingSignals);

// Read by the signal handler, on whichever thread it runs: lock-free atomics only.
std::atomic<int> signalWake{-1};
std::atomic<bool> signalled{false};
std::atomic<void (*)(int)> chainedHandlers[kSignalCount];
// Which signals the wake took over from their default action; UI thread only.
bool taken[kSignalCount];
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

// What each signal had before the hook, put back when it goes; UI thread only.
struct sigaction previousActions[kSignalCount];

std::size_t IndexOf(int signal) {
  return signal == SIGINT ? 0 : 1;
}

void WriteOne(int descriptor) {
  const std::uint64_t one = 1;
  // Only fails when the counter is already far beyond zero: woken either way.
  [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

void WakeOnTerminatingSignal(int signal);

void InstallWakeHandler(int signal) {
  struct sigaction action {};
  action.sa_handler = &WakeOnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  // The signal only ends the UI thread's wait (poll never restarts); other calls carry on.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void WakeOnTerminatingSignal(int signal) {
  const int savedErrno = errno;
  if (const auto chained = chainedHandlers[IndexOf(signal)].load()) {
    chained(signal);
    // SDL's handler puts itself back in place, for systems that reset a handler once it ran.
    InstallWakeHandler(signal);
  }
  signalled = true;
  if (const int descriptor = signalWake.load(); descriptor >= 0) WriteOne(descriptor);
  errno = savedErrno;
}
}  // namespace

struct UiThreadWake::Made {};

std::unique_ptr<UiThreadWake> UiThreadWake::Make(Signals signals) {
  const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptor < 0) return nullptr;
  return std::make_unique<UiThreadWake>(Made{}, descriptor, signals);
}

UiThreadWake::UiThreadWake(const Made&, int descriptor, Signals signals) : descriptor_(descriptor) {
  int none = -1;
  hooksSignals_ = signalWake.compare_exchange_strong(none, descriptor_);
  if (!hooksSignals_) return;
  signalled = false;  // what came before this wake was another's to take
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction& previous = previousActions[i];
    if (sigaction(kTerminatingSignals[i], nullptr, &previous) != 0) continue;
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler == SIG_IGN) continue;
    if (previous.sa_handler == SIG_DFL) {
      if (signals != Signals::Taken) continue;
      taken[i] = true;
    } else {
      // SDL's handler is a plain function.
      chainedHandlers[i] = previous.sa_handler;
    }
    InstallWakeHandler(kTerminatingSignals[i]);
  }
}

UiThreadWake::~UiThreadWake() {
  if (hooksSignals_) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (!chainedHandlers[i].load() && !taken[i]) continue;
      // SDL resets its own handlers when it quits, and only those it finds in place.
      struct sigaction current {};
      if (sigaction(kTerminatingSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == &WakeOnTerminatingSignal)
        sigaction(kTerminatingSignals[i], &previousActions[i], nullptr);
      chainedHandlers[i] = nullptr;
      taken[i] = false;
    }
    signalWake = -1;
  }
  close(descriptor_);
}

void UiThreadWake::Wake() const {
  WriteOne(descriptor_);
}

bool UiThreadWake::TakeSignal() const {
  return signalled.exchange(false);
}

void UiThreadWake::Drain() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(descriptor_, &count, sizeof count);
}
