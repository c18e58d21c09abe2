#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>

#include "DisplayChoice.h"

// The longest SDL's video may take to start before the program gives up on it.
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

// Starts SDL's video on the first driver of the plan that starts, after dropping DISPLAY when
// the plan says so and calling `before` with each driver's name before it is tried. Throws
// PlatformError with the plan's line when none does; ends the process with one line when SDL has
// not finished within kVideoStartTime.
void StartSdlVideo(const DisplayPlan& plan,
                   const std::function<void(const std::string& driver)>& before);

// The class name the window goes by (X11's WM_CLASS, Wayland's app_id): `requested` when it is
// a name a desktop entry could give, "velmora" otherwise. An unbounded one would not even fit
// in a Wayland message, and SDL waits for ever on the connection that refuses it.
std::string WindowClassName(const char* requested);

// Whether an XCURSOR_SIZE is honoured: a whole number of pixels up to 256, the largest images
// cursor themes carry. Beyond that the Wayland cursor library's buffer sizes overflow.
bool UsableCursorSize(const char* value);

// Before SDL starts: sets the window class names SDL reads, keeping a usable one the user set,
// and drops an unusable XCURSOR_SIZE so that the cursor library takes its default.
void PrepareSdlEnvironment();
