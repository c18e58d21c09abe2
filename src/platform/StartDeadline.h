#pragma once

#include <signal.h>

#include <chrono>

// The longest the window system may take to start before the program gives up on it.
inline constexpr std::chrono::seconds kVideoStartTime{10};

// Ends the process with `line` (one line, its line end included, kept alive by the caller) and
// status 1 unless destroyed within kVideoStartTime: for the steps of start-up that wait, with no
// bound of their own, on other processes. An alarm rather than a watching thread: the handler
// only writes and exits, both safe in it, and no thread starts before the render thread.
class StartDeadline {
 public:
  explicit StartDeadline(const char* line);
  ~StartDeadline();
  StartDeadline(const StartDeadline&) = delete;
  StartDeadline& operator=(const StartDeadline&) = delete;

 private:
  struct sigaction previous_ {};
  sigset_t previousMask_{};
};
