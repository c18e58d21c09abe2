#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Canvas.h"

struct SDL_Window;
struct xcb_connection_t;

// Shows the canvas in an X11 window over a display connection of its own, sending only what a
// frame changed: single pixels as point requests, grouped by colour, and a cleared area as one
// filled rectangle. The connection is used only with the canvas locked, so whichever thread
// holds the lock may present, and requests reach the server in lock order.
//
// It talks XCB rather than Xlib, whose flush also reads the socket twice, and writes a frame's
// point requests to the socket itself, in one write: XCB polls the socket before every write,
// and after the pause between frames that poll costs about as much as the write. Each colour has
// a graphics context of its own, so a frame changes none.
class X11Presenter {
 public:
  // Nothing when the window is not on X11, the connection cannot be opened or the window's
  // visual is not 24-bit true colour; the caller then presents another way.
  static std::unique_ptr<X11Presenter> Open(SDL_Window* window);

  struct Opened;  // only Open constructs
  X11Presenter(const Opened&, xcb_connection_t* connection, std::uint32_t window,
               std::uint8_t depth);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // With the canvas locked. `full`: send the whole client area.
  void Present(TCanvas& canvas, bool full);

 private:
  struct Points;  // the changed pixels of one colour, and its graphics context

  Points& Group(TColor color);
  void PutWhole(const TCanvas& canvas);
  void Flush();
  void SendPoints();
  void Write(std::size_t bytes);

  // XCB lends the socket to us for the raw writes, and takes it back for its own requests.
  static void GiveSocketBack(void* presenter);

  xcb_connection_t* connection_;
  std::uint32_t window_;
  std::uint8_t depth_;
  TCanvasChanges changes_;
  std::vector<Points> byColor_;
  bool holdingSocket_ = false;      // with the canvas locked, as every use of the connection
  std::vector<std::uint32_t> out_;  // a frame's requests as they go on the wire
};

// Makes a lost display connection end the process at once with one line on stderr and status 1,
// instead of Xlib's default of exiting from whichever thread noticed, under the other's feet.
void InstallX11ConnectionLossHandler();

// Ends the process with that line and status 1, from whichever thread finds the connection gone.
[[noreturn]] void ReportConnectionLost();
