#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Canvas.h"

struct xcb_connection_t;

// Shows the canvas in an X11 window over a display connection of its own, sending only what a
// frame changed: single pixels as point requests, grouped by colour, and a cleared area as one
// filled rectangle; a whole picture (after an expose) as images. The connection is used only
// with the canvas locked, so whichever thread holds the lock may present, and requests reach the
// server in lock order.
//
// It talks XCB rather than Xlib, whose flush also reads the socket twice, and writes a frame's
// point requests to the socket itself, in one write: XCB polls the socket before every write,
// and after the pause between frames that poll costs about as much as the write. Each colour has
// a graphics context of its own, so a frame changes none.
//
// XCB still numbers every request, and widens the 16-bit sequence numbers of what the server
// sends back from the last one it read; so a request the server answers goes before the first
// written after taking the socket, before XCB writes again, and at least every 65,535 requests.
// XCB drops those answers when it next reads.
class X11Presenter final {
 public:
  // Over a connection the caller opened to the window's display, which the presenter then owns
  // (and closes at once when it returns nothing). Nothing when the connection failed or the
  // window's visual is not true colour with 16- or 32-bit pixels in images.
  static std::unique_ptr<X11Presenter> Open(xcb_connection_t* connection, std::uint32_t window);

  // How the window's visual holds a colour: each channel's lowest bit and width.
  struct PixelLayout {
    std::uint8_t depth;
    std::uint8_t bytesPerPixel;  // 2 or 4, in this machine's byte order
    std::uint8_t rowPad;         // an image row's length is a whole number of these bytes
    std::uint8_t shift[3];       // red, green, blue
    std::uint8_t bits[3];
    std::uint8_t rgbBits;  // the visual's significant bits of a colour value
    bool xrgb;             // 8-8-8 as the canvas holds its colours: nothing to convert
  };

  struct Opened;  // only Open constructs
  X11Presenter(const Opened&, xcb_connection_t* connection, std::uint32_t window,
               const PixelLayout& layout);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // With the canvas locked, on any thread. `full`: send the whole client area.
  void Present(TCanvas& canvas, bool full);

 private:
  struct Points;  // the changed pixels of one colour, and its graphics context

  std::uint32_t Pixel(TColor color) const;
  Points& Group(TColor color);
  void PutWhole(const TCanvas& canvas);
  void FillRow(const TCanvas& canvas, int y, std::uint8_t* row) const;
  void Flush();
  void SendPoints();
  void TakeSocket();
  void AppendSync();
  void Write(std::size_t bytes);
  void WriteThroughXcb(std::size_t bytes);

  // XCB lends the socket to us for the raw writes, and takes it back for its own requests.
  static void GiveSocketBack(void* presenter);

  xcb_connection_t* connection_;
  std::uint32_t window_;
  PixelLayout layout_;
  // The last colour converted and its pixel, as most pixels are the same few colours.
  mutable TColor lastColor_ = clBlack;
  mutable std::uint32_t lastPixel_ = 0;
  TCanvasChanges changes_;
  std::vector<Points> byColor_;
  // With the canvas locked, as every use of the connection. While the socket is ours, the
  // requests written count on from XCB's numbering; XCB hears of them with the next answered one.
  bool holdingSocket_ = false;
  std::uint64_t written_ = 0;         // XCB's number of the last request written
  std::uint64_t reported_ = 0;        // the last one XCB has counted
  std::uint32_t sinceAnswer_ = 0;     // requests written since the last one the server answers
  std::vector<std::uint64_t> syncs_;  // the answered requests in out_, by number
  std::vector<std::uint32_t> out_;    // a frame's requests as they go on the wire
};
