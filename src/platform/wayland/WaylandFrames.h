#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Types.h"

struct wl_buffer;
struct wl_callback;
struct wl_display;
struct wl_shm;
struct wl_surface;

// How frames reach the window: the canvas copied into shared-memory buffers of the drawing area's
// size in device pixels, attached to the window's surface with damage on the changed rectangle
// alone. A commit waits for the compositor's frame callback to the one before, so that the
// compositor shows every commit whole and is never handed more than it can show; what changed
// meanwhile goes with the next commit.
//
// The compositor reads a buffer until it releases it, so there are a few. Each keeps the writes
// made since it was last brought up to date, and only those are made in it when it is next used.
//
// UI thread only, with the canvas locked for Present.
class WaylandFrames {
 public:
  // Throws PlatformError when the buffers cannot be had. `damageInBuffer`: the compositor takes
  // damage in buffer pixels (wl_surface version 4); otherwise each commit damages the whole
  // surface.
  WaylandFrames(wl_display* display, wl_shm* shm, wl_surface* surface, TSize device,
                bool damageInBuffer);
  ~WaylandFrames();
  WaylandFrames(const WaylandFrames&) = delete;
  WaylandFrames& operator=(const WaylandFrames&) = delete;

  // Notes what changed in the canvas (all of it when `full`) and commits it, unless the
  // compositor has not shown the last commit yet.
  void Present(TCanvas& canvas, bool full);

  // Whether changes were held back for a frame callback that has come since: the window system
  // then presents again. Clears the flag.
  bool TakeDue();

  // Buffers the compositor holds at once, at most: the one shown and one on its way, and one to
  // draw in meanwhile.
  static constexpr std::size_t kBuffers = 3;

 private:
  struct Write {
    std::int32_t at;  // y * width + x
    std::uint32_t color;
  };
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;       // attached, and not yet released by the compositor
    bool staleAll = true;    // never written, or too many writes to keep
    std::vector<Write> due;  // made in the canvas since the buffer was last written, in order
  };

  void MarkStale(const TCanvas& canvas, const TCanvasChanges& changes, bool full);
  void Commit(const TCanvas& canvas);
  Buffer* FreeBuffer();
  void Refresh(Buffer& buffer, const TCanvas& canvas);

  static void Released(void* data, wl_buffer* buffer);
  static void FrameDone(void* data, wl_callback* callback, std::uint32_t time);

  wl_display* display_;
  wl_surface* surface_;
  const int width_, height_;
  const bool damageInBuffer_;
  void* memory_ = nullptr;  // the buffers' pixels, one after another
  std::size_t memorySize_ = 0;
  std::array<Buffer, kBuffers> buffers_;
  wl_callback* frameCallback_ = nullptr;  // asked with the last commit, until it is done
  bool held_ = false;                     // changes wait for frameCallback_
  bool due_ = false;                      // held_ when frameCallback_ came
  TCanvasChanges changes_;
  std::vector<Write> writes_;  // of the frame at hand
  TRect damage_;               // changed since the last commit
};
