// Prints what Windows itself reports about the top-level window titled "Velmora" (or the title
// given), for the live tests under Wine: outer rectangle, client origin and size (GetWindowRect,
// ClientToScreen, GetClientRect), styles and the screen's pixels per inch. Exit status 1 when no
// such window exists.
//   --invalidate  first has the window's whole client area painted again, as a window moved off
//                 it would: erased to the class brush by the program, which then repaints it
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool invalidate = argc > 1 && std::strcmp(argv[1], "--invalidate") == 0;
  if (invalidate) {
    --argc;
    ++argv;
  }
  // Otherwise Windows would report sizes scaled for a program that knows nothing of DPI.
  SetProcessDPIAware();
  HWND window = FindWindowA(nullptr, argc > 1 ? argv[1] : "Velmora");
  if (window == nullptr) {
    std::puts("no window");
    return 1;
  }
  // UpdateWindow returns once the window's thread has answered the WM_PAINT it sends.
  if (invalidate && !(InvalidateRect(window, nullptr, TRUE) && UpdateWindow(window))) {
    std::puts("cannot invalidate the window");
    return 2;
  }
  RECT outer{};
  RECT client{};
  POINT origin{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const auto style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  std::printf("outer %ld %ld %ld %ld client %ld %ld %ld %ld style %lx exstyle %lx dpi %d\n",
              outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, origin.x,
              origin.y, client.right, client.bottom, style, ex_style, dpi);
  return 0;
}
