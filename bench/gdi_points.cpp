// The Windows reference for the whole-program benchmark: the least Win32 program that draws
// Velmora's kind of frame with GDI. Each frame it erases the 500 points it drew last and draws
// 500 new ones with SetPixelV straight onto the window (no buffer), then sleeps 10 ms. One thread,
// 586 x 376 client area; closes on WM_CLOSE.
//   --at X Y      places the window's outer frame there
//   --count FILE  keeps the frame count, a 64-bit integer, at the start of FILE (mapped shared,
//                 so another process can read it at any time without disturbing the drawing)
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {
constexpr int kWidth = 586;
constexpr int kHeight = 376;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct ViewUnmapper {
  void operator()(void* view) const { UnmapViewOfFile(view); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
using View = std::unique_ptr<void, ViewUnmapper>;
}  // namespace

int main(int argc, char** argv) {
  int at_x = CW_USEDEFAULT;
  int at_y = CW_USEDEFAULT;
  const char* count_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
      at_x = std::atoi(argv[++i]);
      at_y = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count_path = argv[++i];
    }
  }

  std::int64_t unused_count = 0;
  volatile std::int64_t* frames = &unused_count;
  Handle file;
  Handle mapping;
  View view;
  if (count_path) {
    file.reset(CreateFileA(count_path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return 1;
    mapping.reset(CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, 4096, nullptr));
    if (!mapping) return 1;
    view.reset(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 4096));
    if (!view) return 1;
    frames = static_cast<volatile std::int64_t*>(view.get());
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = L"GdiPoints";
  if (!RegisterClassExW(&window_class)) return 1;
  constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;
  RECT outer{0, 0, kWidth, kHeight};
  AdjustWindowRectEx(&outer, kStyle, FALSE, 0);
  HWND window =
      CreateWindowExW(0, L"GdiPoints", L"Points", kStyle, at_x, at_y, outer.right - outer.left,
                      outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  HDC dc = GetDC(window);

  std::mt19937 random(1);
  std::uniform_int_distribution<int> x(0, kWidth - 1);
  std::uniform_int_distribution<int> y(0, kHeight - 1);
  std::array<POINT, 500> drawn{};
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ReleaseDC(window, dc);
        return 0;
      }
      DispatchMessageW(&message);
    }
    for (POINT& point : drawn) {
      SetPixelV(dc, point.x, point.y, RGB(0, 0, 0));
      point = {x(random), y(random)};
      SetPixelV(dc, point.x, point.y, RGB(255, 255, 255));
    }
    *frames = *frames + 1;
    Sleep(10);
  }
}
