#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "DisplayChoice.h"
#include "platform/StartDeadline.h"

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
