/*
 * Forks a child to run the question and brings its one-byte answer back through a pipe, on which
 * the parent waits up to a deadline. A child that was started is reaped before the answer is
 * returned.
 */
#include "ChildProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/FileDescriptor.h"

ChildAnswer AskChild(const std::function<char(int said)>& question,
                     std::chrono::milliseconds time) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {ChildEnd::NotStarted};
  const FileDescriptor reader(ends[0]);
  FileDescriptor writer(ends[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would ever come.
    if (getppid() != parent) _exit(1);
    const int said = memfd_create("velmora-probe", MFD_CLOEXEC);
    dup2(said >= 0 ? said : open("/dev/null", O_WRONLY | O_CLOEXEC), STDERR_FILENO);
    const char answer = question(said);
    const bool told = write(writer.get(), &answer, 1) == 1;
    _exit(told ? 0 : 1);
  }
  // While the parent held a write end of its own, a child gone without answering would not show as
  // end of file, and the wait would run its full time.
  writer.Close();
  if (child < 0) return {ChildEnd::NotStarted};

  const auto giveUp = std::chrono::steady_clock::now() + time;
  int polled = -1;
  do {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd ready{reader.get(), POLLIN, 0};
    polled = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  } while (polled < 0 && errno == EINTR);
  ChildAnswer answer{polled == 0 ? ChildEnd::Silent : ChildEnd::Gone};
  // End of file also makes poll return above 0; the read then gets 0 bytes and the answer stays
  // Gone.
  if (polled > 0 && read(reader.get(), &answer.byte, 1) == 1) answer.end = ChildEnd::Answered;
  if (polled <= 0) kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return answer;
}
