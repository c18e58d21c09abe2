#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

// Owners for the Win32 handles Velmora keeps: each releases its handle with the call that
// matches how it was obtained.

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
// A kernel object: thread, event. Empty is null (never INVALID_HANDLE_VALUE here).
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct WindowDestroyer {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;

// A window's device context from GetDC, released to that window; both on the same thread.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(window ? ::GetDC(window) : nullptr) {}
  ~WindowDC() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};
