/*
 * Draws the canvas in an X11 window over a second Xlib connection to the server SDL uses. Open
 * checks that the window's pixels have the canvas's layout and hands the connection to the
 * presenter, which closes it. Present sends the whole image, or a fill for a cleared area followed
 * by the changed pixels, one batch of points per colour. Both kinds of drawing share one graphics
 * context, whose colour SetColor tracks.
 */
#include "X11Presenter.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

// Defined only here, so that code elsewhere cannot make the argument the public constructor asks
// for, while std::make_unique can still call it.
struct X11Presenter::Opened {};

struct X11Presenter::Points {
  TColor color;
  std::vector<XPoint> points;
};

std::unique_ptr<X11Presenter> X11Presenter::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  Display* display = XOpenDisplay(DisplayString(info.info.x11.display));
  if (!display) return nullptr;
  XWindowAttributes attributes;
  const ::Window xwindow = info.info.x11.window;
  // Canvas values go out unconverted as X pixel values, so the masks must match exactly. When the
  // attributes cannot be had, the first test fails and the unfilled struct is not read.
  const bool trueColor24 = XGetWindowAttributes(display, xwindow, &attributes) != 0 &&
                           attributes.depth >= 24 && attributes.visual->red_mask == 0xFF0000 &&
                           attributes.visual->green_mask == 0x00FF00 &&
                           attributes.visual->blue_mask == 0x0000FF;
  if (!trueColor24) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<X11Presenter>(Opened{}, display, xwindow, attributes.depth);
}

X11Presenter::X11Presenter(const Opened&, _XDisplay* display, unsigned long window, int depth)
    : display_(display), window_(window), depth_(depth), gc_(nullptr), gcColor_(clBlack) {
  // The context starts with the colour gcColor_ records; SetColor relies on the two agreeing when
  // it skips a change.
  XGCValues values{};
  values.foreground = gcColor_;
  values.graphics_exposures = False;
  gc_ = XCreateGC(display_, window_, GCForeground | GCGraphicsExposures, &values);
}

X11Presenter::~X11Presenter() {
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

void X11Presenter::SetColor(TColor color) {
  if (color == gcColor_) return;
  XSetForeground(display_, gc_, color);
  gcColor_ = color;
}

void X11Presenter::PutWhole(const TCanvas& canvas) {
  XImage image{};
  image.width = canvas.Width();
  image.height = canvas.Height();
  image.format = ZPixmap;
  // XPutImage only reads the pixels.
  image.data = reinterpret_cast<char*>(const_cast<std::uint32_t*>(canvas.Buffer().data()));
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = depth_;
  image.bytes_per_line = canvas.Width() * 4;
  image.bits_per_pixel = 32;
  image.red_mask = 0xFF0000;
  image.green_mask = 0x00FF00;
  image.blue_mask = 0x0000FF;
  // Fills in the image's function pointers from the fields above. The image only borrows the
  // canvas's pixels, so it is not passed to XDestroyImage, which would free them.
  XInitImage(&image);
  XPutImage(display_, window_, gc_, &image, 0, 0, 0, 0, canvas.Width(), canvas.Height());
}

void X11Presenter::Present(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  if (full || changes_.Full) {
    PutWhole(canvas);
    XFlush(display_);
    return;
  }
  if (changes_.Empty()) return;
  // The server carries out requests in order, so the fill must precede the points or it would
  // paint over them.
  if (changes_.Cleared) {
    SetColor(*changes_.Cleared);
    XFillRectangle(display_, window_, gc_, 0, 0, canvas.Width(), canvas.Height());
  }
  // A pixel may be written more than once in a frame: what it shows now is in the buffer, and
  // what the screen shows is what it held before the first of a run of writes to it. A star
  // that has not moved a whole pixel is erased and drawn again on the same pixel: nothing to send.
  for (Points& group : byColor_) group.points.clear();
  const auto& pixels = changes_.Pixels;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto& pixel = pixels[i];
    // The first entry of a run holds what the screen shows. A white pixel erased to black and
    // drawn white again has Was white, then black; the buffer says white, equal to the first, so
    // it is skipped.
    const TColor shown = pixel.Was;
    while (i + 1 < pixels.size() && pixels[i + 1].X == pixel.X && pixels[i + 1].Y == pixel.Y) ++i;
    const TColor color = canvas.GetPixel(pixel.X, pixel.Y);
    if (color == shown) continue;
    auto group = std::find_if(byColor_.begin(), byColor_.end(),
                              [color](const Points& points) { return points.color == color; });
    if (group == byColor_.end()) group = byColor_.insert(byColor_.end(), Points{color, {}});
    group->points.push_back({static_cast<short>(pixel.X), static_cast<short>(pixel.Y)});
  }
  for (Points& group : byColor_) {
    // Groups outlast the frame to reuse their memory, so a colour from an earlier frame may have
    // no points now.
    if (group.points.empty()) continue;
    SetColor(group.color);
    XDrawPoints(display_, window_, gc_, group.points.data(), static_cast<int>(group.points.size()),
                CoordModeOrigin);
  }
  // Xlib only queues the requests; without a flush the frame could sit in its buffer.
  XFlush(display_);
}

namespace {
// Must not return. The exchange lets one thread write the line, and _exit skips exit handlers and
// static destructors, which could pull state from under threads still running.
int ConnectionLost(Display* /*display*/) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    static constexpr char kMessage[] = "velmora: lost the connection to the display\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  }
  _exit(1);
}
}  // namespace

// Xlib keeps one such handler for the process, not one per connection, so it also covers
// connections opened elsewhere.
void InstallX11ConnectionLossHandler() {
  XSetIOErrorHandler(ConnectionLost);
}
