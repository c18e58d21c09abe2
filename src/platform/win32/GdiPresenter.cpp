#include "GdiPresenter.h"

#include <algorithm>
#include <utility>

#include "Win32Handles.h"

namespace {
// The canvas holds 0xRRGGBB; GDI's COLORREF is 0x00BBGGRR.
COLORREF ToColorRef(TColor color) {
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}
}  // namespace

void GdiPresenter::SetWindow(HWND window) {
  const std::lock_guard dcInUse(dcInUse_);
  dc_.reset();
  if (window) dc_.emplace(window);
}

void GdiPresenter::Paint(HWND window) {
  const std::lock_guard dcInUse(dcInUse_);
  PAINTSTRUCT paint;
  ::BeginPaint(window, &paint);
  ::EndPaint(window, &paint);
}

void GdiPresenter::Present(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  if (!full && changes_.Empty()) return;
  // Until they reach the window, the copy of what it shows is behind: the next present that
  // does sends everything.
  const bool behind = std::exchange(behind_, true);
  const std::lock_guard dcInUse(dcInUse_);
  if (!dc_ || !*dc_) return;  // no window, or it has gone and its close is on the way
  const WindowDC& dc = *dc_;
  behind_ = false;
  const RECT all{0, 0, canvas.Width(), canvas.Height()};
  width_ = canvas.Width();
  if (full || behind || changes_.Full || (changes_.Cleared && method_ == Method::Rectangle)) {
    shown_ = canvas.Pixels();
    PutRows(dc.get(), all);
    ::GdiFlush();
    return;
  }
  if (changes_.Cleared) {
    std::fill(shown_.begin(), shown_.end(), *changes_.Cleared);
    const UniqueBrush brush(::CreateSolidBrush(ToColorRef(*changes_.Cleared)));
    if (brush) ::FillRect(dc.get(), &all, brush.get());
  }
  const TRect bounds =
      ForEachShownChange(canvas, changes_, [&](std::int32_t x, std::int32_t y, TColor color) {
        shown_[static_cast<std::size_t>(y) * width_ + x] = color;
        if (method_ == Method::Pixels) ::SetPixelV(dc.get(), x, y, ToColorRef(color));
      });
  if (method_ == Method::Rectangle && !bounds.Empty())
    PutRows(dc.get(), {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom});
  ::GdiFlush();
}

// The shown rows from area.top to area.bottom, as one top-down 32-bit DIB: XRGB words are a
// DIB's blue, green, red, unused bytes.
void GdiPresenter::PutRows(HDC dc, RECT area) {
  const int rows = area.bottom - area.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -rows;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const std::uint32_t* first = shown_.data() + static_cast<std::size_t>(area.top) * width_;
  ::SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(area.right - area.left),
                      static_cast<DWORD>(rows), area.left, 0, 0, static_cast<UINT>(rows), first,
                      &info, DIB_RGB_COLORS);
}
