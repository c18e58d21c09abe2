#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Canvas.h"
#include "platform/sdl/FramePresenter.h"

struct SDL_Window;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;

// Shows the canvas in a Wayland window through shared-memory buffers. SDL 2 has no such path of
// its own: its window surface on Wayland is drawn through OpenGL, which loads the GL driver
// (some 100 MB resident with Mesa's software rasteriser), costs many times the CPU of the frame
// itself and adds its teardown to every close.
//
// The frames go to a surface of our own over the whole of SDL's, which holds a black buffer that
// we never touch. SDL damages its whole surface on every frame callback and asks for the next,
// so commits of its surface would make the compositor repaint the whole window every frame and
// wake the UI thread once more for each; our surface is desynchronised from SDL's, its commits
// carry only what changed, and SDL's surface is committed only for what is drawn around the
// frames (see kParentPeriod). Pointer input passes through our surface to SDL's.
//
// Used on the UI thread only, with the canvas locked: the display connection is SDL's. The
// presenter's own objects answer on an event queue of their own, so SDL's dispatching never
// runs their handlers and theirs never runs SDL's.
//
// The compositor reads a buffer until it releases it, so there are a few. Each keeps the writes
// made since it was last brought up to date, and only those are made in it when it is next used.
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
  void WindowChanged() override;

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
  // libdecor draws the title bar into surfaces that show with SDL's surface's next commit, as it
  // answers the compositor's configure or the pointer. Each such commit costs the compositor's
  // work and another wake of the UI thread (SDL asks for a frame callback each time). So it goes
  // with every full frame (libdecor asks for one through an expose after the pointer), with every
  // frame for this long after a change of the window's state (shown, focused), which comes with
  // the configure, and otherwise this often, for a configure that SDL reports no change for.
  static constexpr std::chrono::milliseconds kParentPeriod{100};

  bool Connect();
  bool MakeBuffers();
  bool MakeSurface();
  void CommitFrame(const TCanvas& canvas);
  Buffer* FreeBuffer();
  void MarkStale(const TCanvas& canvas, const TCanvasChanges& changes, bool full);
  void Refresh(Buffer& buffer, const TCanvas& canvas);

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
  static void Released(void* data, wl_buffer* buffer);

  wl_display* display_;
  wl_surface* parent_;  // SDL's
  const int width_, height_;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_subcompositor* subcompositor_ = nullptr;
  wl_surface* surface_ = nullptr;  // ours, where the frames go
  wl_subsurface* subsurface_ = nullptr;
  wl_buffer* backdrop_ = nullptr;  // SDL's surface's: black, as shared memory starts
  void* memory_ = nullptr;         // the buffers' pixels, one after another
  std::size_t memorySize_ = 0;
  std::array<Buffer, kBuffers> buffers_;
  TCanvasChanges changes_;
  std::vector<Write> writes_;  // of the frame at hand
  TRect damage_;               // changed since the last commit
  std::chrono::steady_clock::time_point parentCommitted_;
  std::chrono::steady_clock::time_point parentBusyUntil_;
};
