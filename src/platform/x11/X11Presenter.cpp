#include "X11Presenter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/posix/ConnectionLost.h"

namespace {
// Beyond a few colours, graphics contexts are reused rather than made for every one.
constexpr std::size_t kMaxContexts = 8;

// Requests in a row that the server does not answer, at most: the next answer then still has
// a sequence number within 16 bits of the last one XCB read.
constexpr std::uint32_t kMaxUnanswered = (1u << 16) - 2;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A true-colour channel's mask as its lowest bit and width; nothing when the bits are not one
// run of at most 16, the most a colour's widening to the server's 16 bits can fill.
bool Channel(std::uint32_t mask, std::uint8_t& shift, std::uint8_t& bits) {
  if (mask == 0) return false;
  shift = static_cast<std::uint8_t>(std::countr_zero(mask));
  bits = static_cast<std::uint8_t>(std::popcount(mask));
  return bits <= 16 && std::countr_one(mask >> shift) == bits;
}

// How the window's pixels hold a colour, when its visual is true colour and an image of its
// depth carries each pixel in 16 or 32 bits in this machine's byte order.
std::optional<X11Presenter::PixelLayout> TrueColorLayout(xcb_connection_t* connection,
                                                         xcb_window_t window) {
  const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                      nullptr),
      &std::free);
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  if (!attributes || !geometry) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  constexpr std::uint8_t kHostOrder = std::endian::native == std::endian::little
                                          ? XCB_IMAGE_ORDER_LSB_FIRST
                                          : XCB_IMAGE_ORDER_MSB_FIRST;
  if (setup->image_byte_order != kHostOrder) return std::nullopt;
  std::uint8_t bitsPerPixel = 0, rowPad = 0;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
    if (format.data->depth == geometry->depth) {
      bitsPerPixel = format.data->bits_per_pixel;
      rowPad = format.data->scanline_pad;
    }
  if ((bitsPerPixel != 16 && bitsPerPixel != 32) || rowPad % 8 != 0 || rowPad == 0)
    return std::nullopt;
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem;
         xcb_depth_next(&depth)) {
      if (depth.data->depth != geometry->depth) continue;
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
           xcb_visualtype_next(&visual)) {
        const xcb_visualtype_t& v = *visual.data;
        if (v.visual_id != attributes->visual) continue;
        X11Presenter::PixelLayout layout{};
        layout.depth = geometry->depth;
        layout.bytesPerPixel = static_cast<std::uint8_t>(bitsPerPixel / 8);
        layout.rowPad = static_cast<std::uint8_t>(rowPad / 8);
        if (v._class != XCB_VISUAL_CLASS_TRUE_COLOR ||
            !Channel(v.red_mask, layout.shift[0], layout.bits[0]) ||
            !Channel(v.green_mask, layout.shift[1], layout.bits[1]) ||
            !Channel(v.blue_mask, layout.shift[2], layout.bits[2]))
          return std::nullopt;
        const std::uint8_t widest = std::max({layout.bits[0], layout.bits[1], layout.bits[2]});
        layout.rgbBits = v.bits_per_rgb_value >= widest && v.bits_per_rgb_value <= 16
                             ? v.bits_per_rgb_value
                             : widest;
        layout.xrgb = bitsPerPixel == 32 && v.red_mask == 0xFF0000 && v.green_mask == 0x00FF00 &&
                      v.blue_mask == 0x0000FF;
        return layout;
      }
    }
  }
  return std::nullopt;
}
}  // namespace

struct X11Presenter::Opened {};

struct X11Presenter::Points {
  TColor color;
  xcb_gcontext_t gc;
  std::vector<xcb_point_t> points;
};

std::unique_ptr<X11Presenter> X11Presenter::Open(xcb_connection_t* connection,
                                                 std::uint32_t window) {
  const auto layout =
      xcb_connection_has_error(connection) ? std::nullopt : TrueColorLayout(connection, window);
  if (!layout) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11Presenter>(Opened{}, connection, window, *layout);
}

X11Presenter::X11Presenter(const Opened&, xcb_connection_t* connection, std::uint32_t window,
                           const PixelLayout& layout)
    : connection_(connection), window_(window), layout_(layout) {}

// The server frees the graphics contexts with the connection.
X11Presenter::~X11Presenter() {
  xcb_disconnect(connection_);
}

namespace {
// A 16-bit colour value as the server holds it for a visual with `rgbBits` significant bits.
std::uint32_t Resolved(std::uint32_t value, int rgbBits) {
  const std::uint32_t most = (1u << rgbBits) - 1;
  return (value >> (16 - rgbBits)) * 65535 / most;
}

// The channel value of `bits` bits whose colour lies nearest a colour given in 8 bits, the lower
// of two as near, both held as the server holds them: what it answers when asked for that colour
// (AllocColor). At 8 and 10 bits a channel that is the colour's bits repeated below themselves
// (0x80 is 0x202 in 10); at 5 and 6 it rounds, mostly.
std::uint32_t Nearest(std::uint32_t value8, int bits, int rgbBits) {
  const std::uint32_t most = (1u << bits) - 1;
  const std::uint32_t target = Resolved(value8 * 0x101, rgbBits);
  const std::uint32_t guess = value8 * 0x101 * most / 65535;
  std::uint32_t best = 0, bestDistance = ~0u;
  for (std::uint32_t i = guess > 0 ? guess - 1 : 0; i <= std::min(most, guess + 2); ++i) {
    const std::uint32_t entry = Resolved(i * 65535 / most, rgbBits);
    const std::uint32_t distance = entry > target ? entry - target : target - entry;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}
}  // namespace

// The window's pixel for a canvas colour, as the server makes it of that colour.
std::uint32_t X11Presenter::Pixel(TColor color) const {
  if (layout_.xrgb) return color;
  if (color == lastColor_) return lastPixel_;
  std::uint32_t pixel = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t value = (color >> (16 - 8 * channel)) & 0xFF;
    pixel |= Nearest(value, layout_.bits[channel], layout_.rgbBits) << layout_.shift[channel];
  }
  lastColor_ = color;
  lastPixel_ = pixel;
  return pixel;
}

X11Presenter::Points& X11Presenter::Group(TColor color) {
  const auto found = std::find_if(byColor_.begin(), byColor_.end(),
                                  [color](const Points& group) { return group.color == color; });
  if (found != byColor_.end()) return *found;
  if (byColor_.size() == kMaxContexts) {
    // Hands the least recently made context to the new colour, after sending its points.
    Points& reused = byColor_.front();
    if (!reused.points.empty())
      xcb_poly_point(connection_, XCB_COORD_MODE_ORIGIN, window_, reused.gc,
                     static_cast<std::uint32_t>(reused.points.size()), reused.points.data());
    reused.points.clear();
    reused.color = color;
    const std::uint32_t pixel = Pixel(color);
    xcb_change_gc(connection_, reused.gc, XCB_GC_FOREGROUND, &pixel);
    std::rotate(byColor_.begin(), byColor_.begin() + 1, byColor_.end());
    return byColor_.back();
  }
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  const std::uint32_t values[] = {Pixel(color), 0};
  xcb_create_gc(connection_, gc, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  return byColor_.emplace_back(Points{color, gc, {}});
}

// One row of the canvas as the window's image holds it.
void X11Presenter::FillRow(const TCanvas& canvas, int y, std::uint8_t* row) const {
  const int width = canvas.Width();
  auto* words = reinterpret_cast<std::uint32_t*>(row);
  if (layout_.bytesPerPixel == 4) {
    canvas.ReadRow(0, y, width, words);
    if (!layout_.xrgb)
      std::transform(words, words + width, words, [this](TColor color) { return Pixel(color); });
    return;
  }
  // 16 bits a pixel: the row is read into its own second half, then packed from the front.
  const std::size_t padded =
      (static_cast<std::size_t>(width) * 2 + layout_.rowPad - 1) / layout_.rowPad * layout_.rowPad;
  std::vector<std::uint32_t> colors(static_cast<std::size_t>(width));
  canvas.ReadRow(0, y, width, colors.data());
  auto* halves = reinterpret_cast<std::uint16_t*>(row);
  for (int x = 0; x < width; ++x) halves[x] = static_cast<std::uint16_t>(Pixel(colors[x]));
  std::fill(row + static_cast<std::size_t>(width) * 2, row + padded, std::uint8_t{0});
}

void X11Presenter::PutWhole(const TCanvas& canvas) {
  // In strips that each fit one request, without the big-requests extension, and small enough
  // that the copy each is made into stays a little memory.
  constexpr std::size_t kMaxStripBytes = 64 * 1024;
  const int width = canvas.Width();
  const std::size_t rowBytes =
      (static_cast<std::size_t>(width) * layout_.bytesPerPixel + layout_.rowPad - 1) /
      layout_.rowPad * layout_.rowPad;
  const std::size_t maxBytes = std::min<std::size_t>(
      kMaxStripBytes,
      static_cast<std::size_t>(xcb_get_setup(connection_)->maximum_request_length) * 4 - 24);
  const int rowsPerStrip = static_cast<int>(std::max<std::size_t>(1, maxBytes / rowBytes));
  const xcb_gcontext_t gc = Group(clBlack).gc;
  // In whole words, so that a 32-bit row can be read straight into it; a row is at least 4
  // bytes longer than its pixels where the width is odd at 16 bits.
  std::vector<std::uint32_t> strip((rowBytes * rowsPerStrip + 3) / 4 + 1);
  auto* bytes = reinterpret_cast<std::uint8_t*>(strip.data());
  for (int top = 0; top < canvas.Height(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, canvas.Height() - top);
    for (int row = 0; row < rows; ++row)
      FillRow(canvas, top + row, bytes + static_cast<std::size_t>(row) * rowBytes);
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc,
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), 0,
                  static_cast<std::int16_t>(top), 0, layout_.depth,
                  static_cast<std::uint32_t>(rowBytes * rows), bytes);
  }
}

void X11Presenter::Flush() {
  xcb_flush(connection_);
  if (xcb_connection_has_error(connection_)) ReportConnectionLost();
}

void X11Presenter::Present(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  if (full || changes_.Full) {
    PutWhole(canvas);
    Flush();
    return;
  }
  if (changes_.Empty()) return;
  if (changes_.Cleared) {
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(canvas.Width()),
                              static_cast<std::uint16_t>(canvas.Height())};
    xcb_poly_fill_rectangle(connection_, window_, Group(*changes_.Cleared).gc, 1, &all);
  }
  for (Points& group : byColor_) group.points.clear();
  Points* last = nullptr;
  ForEachShownChange(canvas, changes_, [&](std::int32_t x, std::int32_t y, TColor color) {
    if (!last || last->color != color) last = &Group(color);
    last->points.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
  });
  SendPoints();
}

// XCB wants the socket for a request of its own: it first counts what was written raw, with a
// request the server answers, so that its own go on from an answer it will read.
void X11Presenter::GiveSocketBack(void* presenter) {
  auto& self = *static_cast<X11Presenter*>(presenter);
  self.holdingSocket_ = false;
  if (self.written_ == self.reported_) return;
  self.out_.clear();
  self.syncs_.clear();
  self.AppendSync();
  self.WriteThroughXcb(self.out_.size() * sizeof(std::uint32_t));
}

void X11Presenter::TakeSocket() {
  // Taking the socket first sends whatever XCB still holds (a new graphics context), in order.
  std::uint64_t sent = 0;
  if (!xcb_take_socket(connection_, GiveSocketBack, this, 0, &sent)) ReportConnectionLost();
  holdingSocket_ = true;
  written_ = reported_ = sent;
  sinceAnswer_ = kMaxUnanswered;  // the first request must be answered
}

// GetInputFocus, the least request the server answers, onto out_.
void X11Presenter::AppendSync() {
  xcb_get_input_focus_request_t sync{};
  sync.major_opcode = XCB_GET_INPUT_FOCUS;
  sync.length = sizeof sync / 4;
  static_assert(sizeof sync == sizeof(std::uint32_t));
  out_.push_back(0);
  std::memcpy(&out_.back(), &sync, sizeof sync);
  syncs_.push_back(++written_);
  sinceAnswer_ = 0;
}

// The point requests of every colour, laid out as the protocol has them and written at once.
void X11Presenter::SendPoints() {
  const bool any = std::any_of(byColor_.begin(), byColor_.end(),
                               [](const Points& group) { return !group.points.empty(); });
  if (!any) {
    Flush();
    return;
  }
  if (!holdingSocket_) TakeSocket();
  // A request's length is counted in words, its header's three included; every server takes
  // 4096 at least. One word is one point.
  constexpr std::size_t kHeaderWords = sizeof(xcb_poly_point_request_t) / 4;
  const std::size_t maxPoints =
      std::size_t{xcb_get_setup(connection_)->maximum_request_length} - kHeaderWords;
  out_.clear();
  syncs_.clear();
  for (const Points& group : byColor_) {
    for (std::size_t first = 0; first < group.points.size(); first += maxPoints) {
      if (sinceAnswer_ >= kMaxUnanswered) AppendSync();
      const std::size_t count = std::min(maxPoints, group.points.size() - first);
      xcb_poly_point_request_t header{};
      header.major_opcode = XCB_POLY_POINT;
      header.coordinate_mode = XCB_COORD_MODE_ORIGIN;
      header.length = static_cast<std::uint16_t>(kHeaderWords + count);
      header.drawable = window_;
      header.gc = group.gc;
      const std::size_t at = out_.size();
      out_.resize(at + kHeaderWords + count);
      std::memcpy(&out_[at], &header, sizeof header);
      std::memcpy(&out_[at + kHeaderWords], &group.points[first], count * sizeof(xcb_point_t));
      ++written_;
      ++sinceAnswer_;
    }
  }
  const std::size_t bytes = out_.size() * sizeof(std::uint32_t);
  // Nearly every frame: straight to the socket, for XCB to count later.
  if (syncs_.empty())
    Write(bytes);
  else
    WriteThroughXcb(bytes);
}

// out_'s first `bytes` through XCB, which counts them with every request written raw before;
// it drops the answers to out_'s syncs when it reads them (at the latest before its next write).
void X11Presenter::WriteThroughXcb(std::size_t bytes) {
  iovec whole{out_.data(), bytes};
  if (!xcb_writev(connection_, &whole, 1, written_ - reported_)) ReportConnectionLost();
  reported_ = written_;
  for (const std::uint64_t sync : syncs_) xcb_discard_reply64(connection_, sync);
  // The server's errors for requests of ours (a window destroyed under a frame): nothing here
  // could mend them, and kept they would only pile up.
  while (xcb_generic_event_t* error = xcb_poll_for_queued_event(connection_)) std::free(error);
}

// All of out_'s first `bytes` to the socket, waiting only when it is full.
void X11Presenter::Write(std::size_t bytes) {
  const int socket = xcb_get_file_descriptor(connection_);
  const auto* data = reinterpret_cast<const char*>(out_.data());
  while (bytes > 0) {
    // No SIGPIPE from a server that went away: that is a lost connection, reported as such.
    const ssize_t written = send(socket, data, bytes, MSG_NOSIGNAL);
    if (written > 0) {
      data += written;
      bytes -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{socket, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    ReportConnectionLost();
  }
}
