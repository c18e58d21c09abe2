#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/Program.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32WindowSystem.h"

namespace {
// A GUI program usually has no console to read stderr: the line goes to a message box too.
void Report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  ::MessageBoxW(nullptr, WideFromUtf8(line).c_str(), L"Velmora",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  return RunVelmora([] { return std::make_unique<Win32WindowSystem>(); }, Report);
}
