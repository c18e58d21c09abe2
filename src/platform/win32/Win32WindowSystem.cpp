// Velmora's window on 64-bit Windows, on the Win32 API alone; cross-built with mingw-w64 and tried
// under Wine.
// Uses a fixed dialog frame (CreateWindowEx), a message loop that waits for the next timer
// (MsgWaitForMultipleObjectsEx, with timeBeginPeriod(1)), and GDI for frames, drawn from the
// render thread into the window's own device context under the canvas lock (GdiPresenter).
// Limits: sized for the DPI the system has when it starts, and not again.
// Notes: docs/windows.md; the layers and threads, docs/architecture.md.

#include "Win32WindowSystem.h"

#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "Win32Keys.h"
#include "Win32Text.h"
#include "platform/ScreenScale.h"

namespace {
constexpr wchar_t kClassName[] = L"Velmora";
// A fixed dialog frame: caption, system menu with close; no minimise or maximise box, no sizing.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;
// Ticks while the system's own loop runs (the window being moved, its menu open): the form's
// timers fire from it. USER_TIMER_MINIMUM, the shortest the system allows.
constexpr UINT_PTR kModalTimer = 1;
// The program's icon in its resources; the system's application icon when there is none. Both
// are shared images, which the system owns and frees.
constexpr int kIconId = 1;

// The window a console's Ctrl+C or close is sent to; written on the UI thread, read on the
// thread the system runs console handlers on.
std::atomic<HWND> consoleTarget{nullptr};

BOOL WINAPI OnConsoleControl(DWORD kind) {
  const HWND window = consoleTarget.load();
  if (!window || !::PostMessageW(window, WM_CLOSE, 0, 0)) return FALSE;
  // For these the system ends the process as soon as the handler returns: wait instead, and
  // let the program's own shutdown end it (or the system, after its own limit).
  if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT)
    ::Sleep(INFINITE);
  return TRUE;
}

HICON LoadProgramIcon(HINSTANCE instance, int size) {
  auto* icon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, size, size, LR_SHARED));
  if (!icon)
    icon = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */,
                                           IMAGE_ICON, size, size, LR_SHARED));
  return icon;
}

int ScreenPixelsPerInch() {
  const HDC screen = ::GetDC(nullptr);
  if (!screen) return 96;
  const int pixelsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return pixelsPerInch;
}

// Where the outer frame is centred on the whole desktop, every monitor included.
POINT DesktopCentredOrigin(SIZE outer) {
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return {left + (width - outer.cx) / 2, top + (height - outer.cy) / 2};
}
}  // namespace

Win32WindowSystem::DpiAware::DpiAware() {
  ::SetProcessDPIAware();
}

Win32WindowSystem::TimerResolution::TimerResolution()
    : taken(::timeBeginPeriod(1) == TIMERR_NOERROR) {}

Win32WindowSystem::TimerResolution::~TimerResolution() {
  if (taken) ::timeEndPeriod(1);
}

Win32WindowSystem::WindowClass::WindowClass(HINSTANCE instance) : instance(instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = GdiPresenter::kClassStyle;
  windowClass.lpfnWndProc = &Win32WindowSystem::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadProgramIcon(instance, ::GetSystemMetrics(SM_CXICON));
  windowClass.hIconSm = LoadProgramIcon(instance, ::GetSystemMetrics(SM_CXSMICON));
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = kClassName;
  atom = ::RegisterClassExW(&windowClass);
  if (!atom) throw PlatformError(LastErrorMessage("cannot register the window class"));
}

Win32WindowSystem::WindowClass::~WindowClass() {
  ::UnregisterClassW(kClassName, instance);
}

Win32WindowSystem::ConsoleCloses::ConsoleCloses(HWND window) {
  consoleTarget = window;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

Win32WindowSystem::ConsoleCloses::~ConsoleCloses() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  consoleTarget = nullptr;
}

Win32WindowSystem::Win32WindowSystem() : class_(::GetModuleHandleW(nullptr)) {}

Win32WindowSystem::~Win32WindowSystem() {
  console_.reset();
  presenter_.SetWindow(nullptr);
  // The window procedure must not reach this object while it is taken apart.
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
}

int Win32WindowSystem::TextHeight() {
  return FontTextHeight(ScreenPixelsPerInch());
}

TSize Win32WindowSystem::OpenWindow(const WindowSpec& request) {
  RECT frame{0, 0, request.client.Width, request.client.Height};
  if (!::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle))
    throw PlatformError(LastErrorMessage("cannot size the window"));
  const SIZE outer{frame.right - frame.left, frame.bottom - frame.top};
  const POINT origin = DesktopCentredOrigin(outer);
  window_.reset(::CreateWindowExW(kExStyle, kClassName, WideFromUtf8(request.title).c_str(), kStyle,
                                  origin.x, origin.y, outer.cx, outer.cy, nullptr, nullptr,
                                  class_.instance, this));
  if (!window_) throw PlatformError(LastErrorMessage("cannot create the window"));
  RECT placed{};
  ::GetWindowRect(window_.get(), &placed);
  presenter_.SetWindow(window_.get());
  console_ = std::make_unique<ConsoleCloses>(window_.get());
  ::ShowWindow(window_.get(), SW_SHOWDEFAULT);  // as the program's starter asked
  ::UpdateWindow(window_.get());
  return {placed.right - placed.left, placed.bottom - placed.top};
}

void Win32WindowSystem::HideWindow() {
  if (window_) ::ShowWindow(window_.get(), SW_HIDE);
}

void Win32WindowSystem::Present(TCanvas& canvas, bool full) {
  presenter_.Present(canvas, full);
}

// The frame goes into the window from the render thread. Wine puts what a thread drew in a
// window on the screen when some thread of the program finds its message queue empty, so a look
// at this thread's own queue, which nothing posts to, shows the frame now without waking the
// window's thread. On Windows the look costs little and changes nothing. It only looks: a frame
// may also end on the window's thread (a timer fired from the system's loop while the window
// closes), whose queue can hold a key or a close that must still arrive; there the frame shows
// when that thread next finds its queue empty.
void Win32WindowSystem::FrameReady(TCanvas& canvas) {
  presenter_.Present(canvas, false);
  MSG next;
  ::PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE);
}

std::optional<WindowEvent> Win32WindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  for (;;) {
    if (!events_.empty()) {
      const WindowEvent event = events_.front();
      events_.pop_front();
      return event;
    }
    if (DispatchPending()) continue;
    DWORD wait = INFINITE;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      wait = static_cast<DWORD>(left.count());
    }
    const DWORD woke =
        ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) throw PlatformError(LastErrorMessage("cannot wait for messages"));
  }
}

// Dispatches one pending message, if any; the window procedure queues what it means.
bool Win32WindowSystem::DispatchPending() {
  MSG message;
  if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  if (message.message == WM_QUIT) {
    events_.push_back({WindowEvent::Kind::Close});
    return true;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return true;
}

LRESULT CALLBACK Win32WindowSystem::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32WindowSystem*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  // No exception may cross the system's own frames between here and DispatchMessage: it is
  // kept and thrown again once the message loop has its hands back.
  try {
    return self->HandleMessage(window, message, wParam, lParam);
  } catch (...) {
    if (!self->failure_) self->failure_ = std::current_exception();
    return 0;
  }
}

LRESULT Win32WindowSystem::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: return OnKeyDown(window, message, wParam, lParam);
    case WM_PAINT: OnPaint(window); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY:  // destroyed by someone else: nothing more is drawn, and the program ends
      presenter_.SetWindow(nullptr);
      OnClose();
      return 0;
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP: ::SetTimer(window, kModalTimer, USER_TIMER_MINIMUM, nullptr); return 0;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP: ::KillTimer(window, kModalTimer); return 0;
    case WM_TIMER:
      if (wParam == kModalTimer && modalTick_) modalTick_();
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Every key press reaches the form, which drops Tab itself. System keys (Alt held, F10) still
// go on to the system as well, so that Alt+F4 closes and Alt+Space opens the window menu.
LRESULT Win32WindowSystem::OnKeyDown(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto event = KeyEventFromMessage(message, wParam, HeldModifiersNow()))
    events_.push_back(*event);
  return message == WM_SYSKEYDOWN ? ::DefWindowProcW(window, message, wParam, lParam) : 0;
}

// The system erased the invalid area to black (the class brush); the whole canvas goes back
// on the screen through the form, which presents it under the canvas lock.
void Win32WindowSystem::OnPaint(HWND window) {
  presenter_.Paint(window);
  for (const WindowEvent& queued : events_)
    if (queued.kind == WindowEvent::Kind::Expose) return;
  events_.push_back({WindowEvent::Kind::Expose});
}

// The program's shutdown hides and destroys the window; here the loop only learns of it.
void Win32WindowSystem::OnClose() {
  events_.push_back({WindowEvent::Kind::Close});
}
