#include "WaylandFrames.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <climits>
#include <cstdint>

#include "platform/WindowSystem.h"
#include "platform/posix/FileDescriptor.h"

namespace {
// Beyond this many writes due, a buffer is copied whole: one pass over the rows costs less.
constexpr std::size_t StaleLimit(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
}
}  // namespace

WaylandFrames::WaylandFrames(wl_display* display, wl_shm* shm, wl_surface* surface, TSize device,
                             bool damageInBuffer)
    : display_(display),
      surface_(surface),
      width_(device.Width),
      height_(device.Height),
      damageInBuffer_(damageInBuffer) {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  const std::size_t size = stride * static_cast<std::size_t>(height_);
  memorySize_ = size * kBuffers;
  // The protocol gives sizes and offsets in 32 bits.
  if (width_ <= 0 || height_ <= 0 || memorySize_ > static_cast<std::size_t>(INT32_MAX))
    throw PlatformError("the window is too large for its buffers");
  const FileDescriptor fd(memfd_create("velmora-frames", MFD_CLOEXEC));
  if (fd.get() < 0 || ftruncate(fd.get(), static_cast<off_t>(memorySize_)) != 0)
    throw PlatformError("cannot get shared memory for the window");
  void* memory = mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) throw PlatformError("cannot map shared memory for the window");
  memory_ = memory;
  // The pool's memory lives on in the compositor's buffers once pool and descriptor are gone.
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), static_cast<std::int32_t>(memorySize_));
  static const wl_buffer_listener listener{&Released};
  for (std::size_t i = 0; i < kBuffers; ++i) {
    Buffer& buffer = buffers_[i];
    buffer.buffer =
        wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(size * i), width_, height_,
                                  static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    buffer.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory_) + size * i);
    wl_buffer_add_listener(buffer.buffer, &listener, this);
  }
  wl_shm_pool_destroy(pool);
}

WaylandFrames::~WaylandFrames() {
  if (frameCallback_) wl_callback_destroy(frameCallback_);
  for (auto& buffer : buffers_)
    if (buffer.buffer) wl_buffer_destroy(buffer.buffer);
  munmap(memory_, memorySize_);
}

void WaylandFrames::Released(void* data, wl_buffer* released) {
  auto* self = static_cast<WaylandFrames*>(data);
  for (auto& buffer : self->buffers_)
    if (buffer.buffer == released) buffer.busy = false;
  // Changes that waited for a free buffer rather than for a frame callback can go now.
  if (self->held_ && !self->frameCallback_) {
    self->due_ = true;
    self->held_ = false;
  }
}

void WaylandFrames::FrameDone(void* data, wl_callback* callback, std::uint32_t /*time*/) {
  auto* self = static_cast<WaylandFrames*>(data);
  wl_callback_destroy(callback);
  self->frameCallback_ = nullptr;
  if (self->held_) self->due_ = true;
  self->held_ = false;
}

bool WaylandFrames::TakeDue() {
  const bool due = due_;
  due_ = false;
  return due;
}

void WaylandFrames::Present(TCanvas& canvas, bool full) {
  if (canvas.Width() != width_ || canvas.Height() != height_)
    throw PlatformError("the window and its drawing differ in size");
  canvas.TakeChanges(changes_);
  MarkStale(canvas, changes_, full);
  if (damage_.Empty()) return;
  if (frameCallback_) {
    held_ = true;
    return;
  }
  Commit(canvas);
}

// What changed since the last commit, with a frame callback asked for. With no buffer free, it
// stays marked and goes with the next frame.
void WaylandFrames::Commit(const TCanvas& canvas) {
  Buffer* buffer = FreeBuffer();
  if (!buffer) {
    held_ = true;
    return;
  }
  Refresh(*buffer, canvas);
  wl_surface_attach(surface_, buffer->buffer, 0, 0);
  if (damageInBuffer_)
    wl_surface_damage_buffer(surface_, damage_.Left, damage_.Top, damage_.Width(),
                             damage_.Height());
  else
    wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
  static const wl_callback_listener listener{&FrameDone};
  frameCallback_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frameCallback_, &listener, this);
  wl_surface_commit(surface_);
  buffer->busy = true;
  damage_ = {};
  // If the socket is full, the rest goes with the UI thread's next flush, before it waits.
  wl_display_flush(display_);
}

// Notes what changed in every buffer, and adds it to the damage to report.
void WaylandFrames::MarkStale(const TCanvas& canvas, const TCanvasChanges& changes, bool full) {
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

// A buffer the compositor has released. Releases come before the frame callback they go with, so
// the UI thread's dispatching has seen them; none free means the compositor holds all three.
WaylandFrames::Buffer* WaylandFrames::FreeBuffer() {
  for (auto& buffer : buffers_)
    if (!buffer.busy) return &buffer;
  return nullptr;
}

// Brings the buffer up to date: the whole canvas, or the writes due, in the order made.
void WaylandFrames::Refresh(Buffer& buffer, const TCanvas& canvas) {
  if (buffer.staleAll) {
    for (int y = 0; y < height_; ++y)
      canvas.ReadRow(0, y, width_, buffer.pixels + static_cast<std::size_t>(y) * width_);
  } else {
    for (const Write& write : buffer.due) buffer.pixels[write.at] = write.color;
  }
  buffer.staleAll = false;
  buffer.due.clear();
}
