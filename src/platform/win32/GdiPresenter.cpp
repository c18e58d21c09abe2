#include "GdiPresenter.h"

#include <algorithm>

#include "Win32Handles.h"

namespace {
// The canvas holds 0xRRGGBB; GDI's COLORREF is 0x00BBGGRR.
COLORREF ToColorRef(TColor color) {
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}
}  // namespace

void GdiPresenter::Present(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  if (!window_ || (!full && changes_.Empty())) return;
  const WindowDC dc(window_);
  if (!dc) return;  // the window is already gone; its close is on the way
  const RECT all{0, 0, canvas.Width(), canvas.Height()};
  if (full || changes_.Full || (changes_.Cleared && method_ == Method::Rectangle)) {
    PutRows(dc.get(), canvas, all);
    ::GdiFlush();
    return;
  }
  if (changes_.Cleared) {
    const UniqueBrush brush(::CreateSolidBrush(ToColorRef(*changes_.Cleared)));
    if (brush) ::FillRect(dc.get(), &all, brush.get());
  }
  RECT bounds{canvas.Width(), canvas.Height(), -1, -1};
  ForEachShownChange(canvas, changes_, [&](std::int32_t x, std::int32_t y, TColor color) {
    if (method_ == Method::Pixels) {
      ::SetPixelV(dc.get(), x, y, ToColorRef(color));
      return;
    }
    bounds.left = std::min<LONG>(bounds.left, x);
    bounds.top = std::min<LONG>(bounds.top, y);
    bounds.right = std::max<LONG>(bounds.right, x + 1);
    bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
  });
  if (bounds.right > bounds.left) PutRows(dc.get(), canvas, bounds);
  ::GdiFlush();
}

// The canvas rows from area.top to area.bottom, as one top-down 32-bit DIB whose pixels are the
// canvas's own: its XRGB words are the DIB's blue, green, red, unused bytes.
void GdiPresenter::PutRows(HDC dc, const TCanvas& canvas, RECT area) {
  const int rows = area.bottom - area.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = canvas.Width();
  info.bmiHeader.biHeight = -rows;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const std::uint32_t* first =
      canvas.Buffer().data() + static_cast<std::size_t>(area.top) * canvas.Width();
  ::SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(area.right - area.left),
                      static_cast<DWORD>(rows), area.left, 0, 0, static_cast<UINT>(rows), first,
                      &info, DIB_RGB_COLORS);
}
