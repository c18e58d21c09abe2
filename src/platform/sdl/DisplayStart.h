#pragma once

#include <memory>

#include "DisplayChoice.h"
#include "SdlDisplay.h"

// Starts SDL's video on the first display of `plan` that starts, each display's needs seen to
// before SDL tries it (see DisplayChoice.h). Throws PlatformError, with one line for the user,
// when there is no display to show the window on.
void StartVideo(const DisplayPlan& plan);

// The display SDL's video started on, once it has: Wayland, or SDL's own window surface for any
// other driver.
std::unique_ptr<SdlDisplay> ChooseDisplay();
