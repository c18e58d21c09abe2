#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Canvas.h"
#include "platform/sdl/FramePresenter.h"

struct SDL_Window;
struct wl_buffer;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_surface;

// Shows the canvas in a Wayland window through shared-memory buffers attached to SDL's surface.
// SDL 2 has no such path of its own: its window surface on Wayland is drawn through OpenGL,
// which loads the GL driver (some 100 MB resident with Mesa's software rasteriser), costs many
// times the CPU of the frame itself and adds its teardown to every close.
//
// Used on the UI thread only, with the canvas locked: the display connection is SDL's. The
// presenter's own objects answer on an event queue of their own, so SDL's dispatching never
// runs their handlers and theirs never runs SDL's.
//
// The compositor reads a buffer until it releases it, so there are a few. Each keeps the places
// changed since it was last written (stale), and only those are written when it is next used.
class WaylandPresenter final : public FramePresenter {
 public:
  // Nothing when the window is not on Wayland or shared memory cannot be had; the caller then
  // presents another way. `width` and `height`: the client area, which never changes.
  static std::unique_ptr<WaylandPresenter> Open(SDL_Window* window, int width, int height);

  struct Opened;  // only Open constructs
  WaylandPresenter(const Opened&, wl_display* display, wl_surface* surface, int width, int height);
  ~WaylandPresenter();
  WaylandPresenter(const WaylandPresenter&) = delete;
  WaylandPresenter& operator=(const WaylandPresenter&) = delete;

  void Present(TCanvas& canvas, bool full) override;

  // Buffers the compositor holds at once, at most: the one shown and one on its way, and one to
  // draw in meanwhile.
  static constexpr std::size_t kBuffers = 3;

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;                // attached, and not yet released by the compositor
    bool staleAll = true;             // never written, or too many places to list
    std::vector<std::int32_t> stale;  // y * width + x of places changed since last written
  };
  bool Connect();
  bool MakeBuffers();
  Buffer* FreeBuffer();
  void MarkStale(const TCanvas& canvas, const TCanvasChanges& changes, bool full);
  void Refresh(Buffer& buffer, const TCanvas& canvas);

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
  static void Released(void* data, wl_buffer* buffer);

  wl_display* display_;
  wl_surface* surface_;  // SDL's
  const int width_, height_;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  void* memory_ = nullptr;  // the buffers' pixels, one after another
  std::size_t memorySize_ = 0;
  std::array<Buffer, kBuffers> buffers_;
  TCanvasChanges changes_;
  TRect damage_;  // changed since the last commit
};
