#include "Program.h"

#include <exception>

#include "platform/Application.h"
#include "platform/Threads.h"
#include "platform/WindowSystem.h"
#include "uMain.h"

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
  } catch (const std::exception& error) {
    WaitForThreads();
    try {
      report(std::string("velmora: ") + error.what());
    } catch (...) {
      // Out of memory even for the line: the status alone says it failed.
    }
    return 1;
  }
  return 0;
}
