#include "Program.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/Application.h"
#include "platform/Threads.h"
#include "platform/WindowSystem.h"
#include "uMain.h"

namespace {
// What the user is told of a failure. Only the window system's own errors carry words meant for
// a person; anything else the standard library throws speaks of its internals, so it is named
// by what it means for the user, not by its text. Allocates nothing: memory may have run out.
const char* FailureLine(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PlatformError& error) {
    return error.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::length_error&) {  // a size beyond what any memory holds
    return "out of memory";
  } catch (...) {
    return "stopped by an internal error";
  }
}
}  // namespace

int RunVelmora(const std::function<std::unique_ptr<WindowSystem>()>& openWindows,
               const std::function<void(const std::string& line)>& report) {
  try {
    const std::unique_ptr<WindowSystem> windows = openWindows();
    {
      TApplication app(*windows);
      Application->Initialize();
      Application->MainFormOnTaskBar = true;
      Application->CreateForm(frmMain);
      Application->Run();
    }  // the application destroys the main window here, which stops the render thread first
    WaitForThreads();
  } catch (...) {
    WaitForThreads();
    try {
      report(std::string("velmora: ") + FailureLine(std::current_exception()));
    } catch (...) {
      // Out of memory even for the line: the status alone says it failed.
    }
    return 1;
  }
  return 0;
}
