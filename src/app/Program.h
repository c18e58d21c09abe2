#pragma once

#include <functional>
#include <memory>
#include <string>

class WindowSystem;

// The whole program on the UI thread, from start-up to the end of its shutdown: opens the window
// system with `openWindows`, runs the main window until it is closed, stops the render thread
// before the window goes and waits for it to end. A failure of the window system is handed to
// `report` as one line, "velmora: " and its words, without the line end. Returns the process's
// exit status.
int RunVelmora(const std::function<std::unique_ptr<WindowSystem>()>& openWindows,
               const std::function<void(const std::string& line)>& report);
