#pragma once

#include <signal.h>

#include <chrono>

// Ends the process with `line` (one line, its line end included, kept alive by the caller) and
// status 1 unless destroyed within `within`: for the steps of start-up that wait, with no bound of
// their own, on other processes (a library's own round trips to the display). An alarm rather
// than a watching thread: the handler only writes and exits, both safe in it, and no thread starts
// before the render thread.
class StartDeadline {
 public:
  StartDeadline(const char* line, std::chrono::seconds within);
  ~StartDeadline();
  StartDeadline(const StartDeadline&) = delete;
  StartDeadline& operator=(const StartDeadline&) = delete;

 private:
  struct sigaction previous_ {};
  sigset_t previousMask_{};
};
