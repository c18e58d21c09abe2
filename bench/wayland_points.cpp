// The yardstick of the Wayland benchmark: the least Wayland client that draws Velmora's kind of
// frame. Each frame it erases the 500 points it drew last and draws 500 new ones in a
// shared-memory buffer of a 586 x 376 xdg_toplevel, commits it with the changed rectangle as
// damage, and pauses 10 ms. The compositor reads one buffer while the other is drawn; a buffer
// is brought up to date with the changes made since it was last drawn. One thread, which draws
// on its own clock, as Velmora's render thread does: no frame callbacks. Runs until closed or
// signalled; prints its frame count when its first frame is committed, on SIGUSR1 and on exit.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {
constexpr int kWidth = 586;
constexpr int kHeight = 376;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

volatile std::sig_atomic_t countAsked = 0;
volatile std::sig_atomic_t stopAsked = 0;
void AskCount(int) {
  countAsked = 1;
}
void AskStop(int) {
  stopAsked = 1;
}

struct Write {
  std::int32_t at;  // y * width + x
  std::uint32_t colour;
};

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  bool busy = false;
  std::vector<Write> due;  // made since the buffer was last drawn, in order
};

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  bool configured = false;
  bool closed = false;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* client = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    client->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
    client->shell =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{Global, GlobalRemoved};

void Ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener shellListener{Ping};

void Configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener{Configure};

// The size is fixed: the compositor's suggestions are not taken.
void ConfigureToplevel(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void Close(void* data, xdg_toplevel*) {
  static_cast<Client*>(data)->closed = true;
}
// The rest are events of later versions than the one bound.
const xdg_toplevel_listener toplevelListener{ConfigureToplevel, Close, nullptr, nullptr};

void Released(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener bufferListener{Released};

// Handles what the compositor has sent, without waiting for more.
bool ReadEvents(wl_display* display) {
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) return false;
  wl_display_flush(display);
  pollfd socket{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&socket, 1, 0) == 1 && (socket.revents & POLLIN) != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}
}  // namespace

int main() {
  std::signal(SIGUSR1, AskCount);
  std::signal(SIGTERM, AskStop);
  std::signal(SIGINT, AskStop);
  const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> connection(
      wl_display_connect(nullptr), wl_display_disconnect);
  wl_display* display = connection.get();
  if (!display) {
    std::fprintf(stderr, "wayland_points: cannot connect to the compositor\n");
    return 1;
  }
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &client);
  wl_display_roundtrip(display);
  if (!client.compositor || !client.shm || !client.shell) {
    std::fprintf(stderr, "wayland_points: the compositor lacks xdg-shell or shared memory\n");
    return 1;
  }
  xdg_wm_base_add_listener(client.shell, &shellListener, nullptr);

  const std::size_t stride = kWidth * 4, size = stride * kHeight;
  std::array<Buffer, 2> buffers;
  const int fd = memfd_create("wayland-points", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size * buffers.size())) != 0) return 1;
  void* memory = mmap(nullptr, size * buffers.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return 1;
  wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<int>(size * buffers.size()));
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    Buffer& buffer = buffers[i];
    buffer.buffer = wl_shm_pool_create_buffer(pool, static_cast<int>(size * i), kWidth, kHeight,
                                              stride, WL_SHM_FORMAT_XRGB8888);
    buffer.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory) + size * i);
    std::fill_n(buffer.pixels, kWidth * kHeight, kBlack);
    wl_buffer_add_listener(buffer.buffer, &bufferListener, &buffer);
  }
  wl_shm_pool_destroy(pool);
  close(fd);

  wl_surface* surface = wl_compositor_create_surface(client.compositor);
  xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(client.shell, surface);
  xdg_surface_add_listener(shellSurface, &surfaceListener, &client);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
  xdg_toplevel_add_listener(toplevel, &toplevelListener, &client);
  xdg_toplevel_set_title(toplevel, "Points");
  xdg_toplevel_set_min_size(toplevel, kWidth, kHeight);
  xdg_toplevel_set_max_size(toplevel, kWidth, kHeight);
  wl_surface_commit(surface);
  while (!client.configured && !stopAsked)
    if (wl_display_dispatch(display) < 0) return 1;

  std::mt19937 random(1);
  std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1);
  std::array<std::int32_t, 500> drawn{};
  bool first = true;
  long frames = 0;
  while (!stopAsked && !client.closed) {
    if (!ReadEvents(display)) return 1;
    int left = kWidth, top = kHeight, right = 0, bottom = 0;
    std::array<Write, 1000> writes;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      writes[i] = {drawn[i], kBlack};
      const int px = x(random);
      drawn[i] = y(random) * kWidth + px;
      writes[drawn.size() + i] = {drawn[i], kWhite};
    }
    for (const Write& write : writes) {
      left = std::min(left, write.at % kWidth);
      top = std::min(top, write.at / kWidth);
      right = std::max(right, write.at % kWidth + 1);
      bottom = std::max(bottom, write.at / kWidth + 1);
    }
    for (Buffer& buffer : buffers)
      buffer.due.insert(buffer.due.end(), writes.begin(), writes.end());
    // The free buffer furthest behind. The compositor lets go of a buffer once it has the next
    // one, so the wait is rare and short.
    const auto free = [&] {
      Buffer* found = nullptr;
      for (Buffer& buffer : buffers)
        if (!buffer.busy && (!found || buffer.due.size() > found->due.size())) found = &buffer;
      return found;
    };
    while (!free())
      if (wl_display_dispatch(display) < 0) return 1;
    Buffer& buffer = *free();
    for (const Write& write : buffer.due) buffer.pixels[write.at] = write.colour;
    buffer.due.clear();
    wl_surface_attach(surface, buffer.buffer, 0, 0);
    if (first)
      wl_surface_damage(surface, 0, 0, kWidth, kHeight);
    else
      wl_surface_damage(surface, left, top, right - left, bottom - top);
    wl_surface_commit(surface);
    buffer.busy = true;
    wl_display_flush(display);
    ++frames;
    if (first || countAsked) {
      first = false;
      countAsked = 0;
      std::printf("%ld\n", frames);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%ld\n", frames);
  return 0;
}
