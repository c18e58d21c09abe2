#include "WaylandPresenter.h"
// Before X11's headers (under SDL_syswm.h), whose macros take some of its names.
#include "platform/WindowSystem.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/FileDescriptor.h"

namespace {
// Beyond this many writes due, a buffer is copied whole: one pass over the rows costs less.
constexpr std::size_t StaleLimit(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
}
}  // namespace

struct WaylandPresenter::Opened {};

std::unique_ptr<WaylandPresenter> WaylandPresenter::Open(SDL_Window* window, int width,
                                                         int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND ||
      !info.info.wl.display || !info.info.wl.surface || width <= 0 || height <= 0)
    return nullptr;
  auto presenter = std::make_unique<WaylandPresenter>(Opened{}, info.info.wl.display,
                                                      info.info.wl.surface, width, height);
  if (!presenter->Connect() || !presenter->MakeBuffers() || !presenter->MakeSurface())
    return nullptr;
  return presenter;
}

WaylandPresenter::WaylandPresenter(const Opened&, wl_display* display, wl_surface* surface,
                                   int width, int height)
    : display_(display), parent_(surface), width_(width), height_(height) {}

// Every proxy on the queue goes before the queue; SDL's surface stays, and the window with it
// goes next.
WaylandPresenter::~WaylandPresenter() {
  if (subsurface_) wl_subsurface_destroy(subsurface_);
  if (surface_) wl_surface_destroy(surface_);
  for (auto& buffer : buffers_)
    if (buffer.buffer) wl_buffer_destroy(buffer.buffer);
  if (backdrop_) wl_buffer_destroy(backdrop_);
  if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (queue_) wl_event_queue_destroy(queue_);
  if (memory_) munmap(memory_, memorySize_);
}

// Finds the compositor's shared memory and surfaces, asking on the presenter's own queue.
bool WaylandPresenter::Connect() {
  queue_ = wl_display_create_queue(display_);
  if (!queue_) return false;
  auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  if (!display) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), queue_);
  registry_ = wl_display_get_registry(display);
  wl_proxy_wrapper_destroy(display);
  static const wl_registry_listener listener{&Global, &GlobalRemoved};
  if (!registry_ || wl_registry_add_listener(registry_, &listener, this) != 0) return false;
  // Every compositor offers 32-bit XRGB in shared memory; no need to wait for its list.
  return wl_display_roundtrip_queue(display_, queue_) >= 0 && shm_ && compositor_ && subcompositor_;
}

void WaylandPresenter::Global(void* data, wl_registry* registry, std::uint32_t name,
                              const char* interface, std::uint32_t /*version*/) {
  auto* self = static_cast<WaylandPresenter*>(data);
  const auto is = [interface](const wl_interface& wanted) {
    return std::strcmp(interface, wanted.name) == 0;
  };
  if (!self->shm_ && is(wl_shm_interface))
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (!self->compositor_ && is(wl_compositor_interface))
    self->compositor_ =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  else if (!self->subcompositor_ && is(wl_subcompositor_interface))
    self->subcompositor_ = static_cast<wl_subcompositor*>(
        wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
}

bool WaylandPresenter::MakeBuffers() {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  const std::size_t size = stride * static_cast<std::size_t>(height_);
  // The frames' buffers, then the backdrop, which is never mapped here: it stays as the memory
  // starts, zero, which is black.
  memorySize_ = size * kBuffers;
  const std::size_t poolSize = memorySize_ + size;
  // The protocol gives sizes and offsets in 32 bits.
  if (poolSize > static_cast<std::size_t>(INT32_MAX)) return false;
  const FileDescriptor fd(memfd_create("velmora-frames", MFD_CLOEXEC));
  if (fd.get() < 0 || ftruncate(fd.get(), static_cast<off_t>(poolSize)) != 0) return false;
  void* memory = mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) return false;
  memory_ = memory;
  // The pool's memory lives on in the compositor's buffers once pool and descriptor are gone.
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd.get(), static_cast<std::int32_t>(poolSize));
  if (!pool) return false;
  backdrop_ =
      wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(memorySize_), width_, height_,
                                static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
  static const wl_buffer_listener listener{&Released};
  bool made = true;
  for (std::size_t i = 0; i < kBuffers && made; ++i) {
    Buffer& buffer = buffers_[i];
    buffer.buffer =
        wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(size * i), width_, height_,
                                  static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    buffer.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory_) + size * i);
    made = buffer.buffer && wl_buffer_add_listener(buffer.buffer, &listener, &buffer) == 0;
  }
  wl_shm_pool_destroy(pool);
  return made && backdrop_;
}

// Our surface over the whole of SDL's, and SDL's given its backdrop: a subsurface shows only
// while its parent has a buffer.
bool WaylandPresenter::MakeSurface() {
  surface_ = wl_compositor_create_surface(compositor_);
  if (!surface_) return false;
  subsurface_ = wl_subcompositor_get_subsurface(subcompositor_, surface_, parent_);
  if (!subsurface_) return false;
  wl_subsurface_set_desync(subsurface_);
  // Pointer input goes through to SDL's surface, and the frames are opaque.
  wl_region* none = wl_compositor_create_region(compositor_);
  if (!none) return false;
  wl_surface_set_input_region(surface_, none);
  wl_region_destroy(none);
  wl_region* all = wl_compositor_create_region(compositor_);
  if (!all) return false;
  wl_region_add(all, 0, 0, width_, height_);
  wl_surface_set_opaque_region(surface_, all);
  wl_region_destroy(all);
  wl_surface_attach(parent_, backdrop_, 0, 0);
  wl_surface_damage(parent_, 0, 0, width_, height_);
  wl_surface_commit(parent_);
  wl_display_flush(display_);
  return true;
}

void WaylandPresenter::Released(void* data, wl_buffer* /*buffer*/) {
  static_cast<Buffer*>(data)->busy = false;
}

void WaylandPresenter::Present(TCanvas& canvas, bool full) {
  if (canvas.Width() != width_ || canvas.Height() != height_)
    throw PlatformError("the window and its drawing differ in size");
  canvas.TakeChanges(changes_);
  MarkStale(canvas, changes_, full);
  CommitFrame(canvas);
  const auto now = std::chrono::steady_clock::now();
  if (full || now < parentBusyUntil_ || now - parentCommitted_ >= kParentPeriod) {
    wl_surface_commit(parent_);
    parentCommitted_ = now;
  }
  // If the socket is full, the rest goes with SDL's next flush.
  wl_display_flush(display_);
}

void WaylandPresenter::WindowChanged() {
  parentBusyUntil_ = std::chrono::steady_clock::now() + kParentPeriod;
}

// What changed since the last commit, to our surface. With no buffer free, it stays marked and
// goes with the next frame.
void WaylandPresenter::CommitFrame(const TCanvas& canvas) {
  if (damage_.Empty()) return;
  Buffer* buffer = FreeBuffer();
  if (!buffer) return;
  Refresh(*buffer, canvas);
  wl_surface_attach(surface_, buffer->buffer, 0, 0);
  wl_surface_damage(surface_, damage_.Left, damage_.Top, damage_.Width(), damage_.Height());
  wl_surface_commit(surface_);
  buffer->busy = true;
  damage_ = {};
}

// Notes what changed in every buffer, and adds it to the damage to report.
void WaylandPresenter::MarkStale(const TCanvas& canvas, const TCanvasChanges& changes, bool full) {
  if (full || changes.Full || changes.Cleared) {
    for (auto& buffer : buffers_) {
      buffer.staleAll = true;
      buffer.due.clear();
    }
    damage_ = {0, 0, width_, height_};
    return;
  }
  if (changes.Pixels.empty()) return;
  writes_.clear();
  damage_ = damage_.United(
      ForEachShownChange(canvas, changes, [this](std::int32_t x, std::int32_t y, TColor color) {
        writes_.push_back({y * width_ + x, color});
      }));
  for (auto& buffer : buffers_) {
    if (buffer.staleAll) continue;
    if (buffer.due.size() + writes_.size() > StaleLimit(width_, height_)) {
      buffer.staleAll = true;
      buffer.due.clear();
      continue;
    }
    buffer.due.insert(buffer.due.end(), writes_.begin(), writes_.end());
  }
}

// A buffer the compositor has released. Its releases may still wait unread on the socket when
// SDL has not read it since: then they are read here, without waiting for more.
WaylandPresenter::Buffer* WaylandPresenter::FreeBuffer() {
  const auto released = [this]() -> Buffer* {
    wl_display_dispatch_queue_pending(display_, queue_);
    for (auto& buffer : buffers_)
      if (!buffer.busy) return &buffer;
    return nullptr;
  };
  if (Buffer* buffer = released()) return buffer;
  while (wl_display_prepare_read_queue(display_, queue_) != 0)
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return nullptr;
  wl_display_flush(display_);
  pollfd socket{wl_display_get_fd(display_), POLLIN, 0};
  if (poll(&socket, 1, 0) == 1 && (socket.revents & POLLIN) != 0)
    wl_display_read_events(display_);
  else
    wl_display_cancel_read(display_);
  return released();
}

// Brings the buffer up to date: the whole canvas, or the writes due, in the order made.
void WaylandPresenter::Refresh(Buffer& buffer, const TCanvas& canvas) {
  if (buffer.staleAll) {
    for (int y = 0; y < height_; ++y)
      canvas.ReadRow(0, y, width_, buffer.pixels + static_cast<std::size_t>(y) * width_);
  } else {
    for (const Write& write : buffer.due) buffer.pixels[write.at] = write.color;
  }
  buffer.staleAll = false;
  buffer.due.clear();
}
