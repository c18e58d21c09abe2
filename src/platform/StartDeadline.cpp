/*
 * Arms the process's alarm on construction and undoes it on destruction; the handler gets its line
 * through a global atomic, as it takes no context.
 */
#include "StartDeadline.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {
std::atomic<const char*> deadlineLine{nullptr};

void GiveUp(int) {
  const char* line = deadlineLine.load();
  [[maybe_unused]] const auto written = write(STDERR_FILENO, line, std::strlen(line));
  _exit(1);
}
}  // namespace

StartDeadline::StartDeadline(const char* line) {
  // Stored before the handler is installed, so GiveUp cannot load null.
  deadlineLine = line;
  struct sigaction giveUp {};
  giveUp.sa_handler = &GiveUp;
  sigemptyset(&giveUp.sa_mask);
  sigaction(SIGALRM, &giveUp, &previous_);
  // A launcher may have left SIGALRM blocked, which exec keeps; one thread runs here.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &previousMask_);
  alarm(static_cast<unsigned>(kVideoStartTime.count()));
}

StartDeadline::~StartDeadline() {
  // Cancelled before the old action returns, since SIGALRM's default would end the process.
  alarm(0);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  sigaction(SIGALRM, &previous_, nullptr);
}
