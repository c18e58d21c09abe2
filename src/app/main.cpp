#include <cstdio>
#include <exception>

#include "platform/Application.h"
#include "platform/Threads.h"
#include "platform/sdl/SdlWindowSystem.h"
#include "uMain.h"

int main() {
  try {
    SdlWindowSystem windows;
    {
      TApplication app(windows);
      Application->Initialize();
      Application->MainFormOnTaskBar = true;
      Application->CreateForm(frmMain);
      Application->Run();
    }  // the application destroys the main window here, which stops the render thread first
    WaitForThreads();
  } catch (const std::exception& error) {
    WaitForThreads();
    std::fprintf(stderr, "velmora: %s\n", error.what());
    return 1;
  }
  return 0;
}
