// Wayland: Velmora's own window on a Wayland compositor (GNOME's mutter, KDE's KWin, sway, weston,
// cage, ...), one file per concern beside this one.
//
// Uses libwayland-client; xdg-shell for the toplevel; xdg-decoration for the compositor's own title
// bar where it offers one (WaylandToplevel.h), else libdecor's; wl_shm buffers in device pixels
// with frame callbacks and damage (WaylandFrames.h); wl_output's scale, or fractional-scale-v1
// with a viewport, for one buffer pixel to each device pixel (WaylandScale.h); xkbcommon for the
// compositor's keymap, keys repeated at its repeat_info (WaylandKeyboard.h). The protocols' code
// is generated from Debian's wayland-protocols at build.
//
// Limits: the window's size is fixed when it opens, from the largest output's scale then (through
// xdg-output where the scale is fractional). Moved to an output of another scale, or with the
// scale changed while it runs, it keeps that size and buffer scale: crisp where it opened, scaled
// by the compositor elsewhere. A compositor without
// fractional-scale-v1 (sway 1.7, weston 10) asks for whole scales only and scales the window down
// itself at a fractional setting. No pointer input beyond what libdecor's title bar takes.

#include "WaylandWindowSystem.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "LibdecorToplevel.h"
#include "WaylandFrames.h"
#include "WaylandKeyboard.h"
#include "WaylandScale.h"
#include "XdgToplevel.h"
#include "platform/Canvas.h"
#include "platform/ScreenScale.h"
#include "platform/posix/ConnectionLost.h"
#include "platform/posix/DeadlinePoll.h"

namespace {
const char* const kSilent = "no answer from the Wayland compositor within 5 seconds";
static_assert(kCompositorAnswerTime == std::chrono::seconds(5));

template <class T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t highest) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, highest)));
}
}  // namespace

WaylandWindowSystem::WaylandWindowSystem()
    : display_(ConnectToCompositor(WaylandEnvironment::FromProcess())) {
  const auto until = Clock::now() + kCompositorAnswerTime;
  registry_.reset(wl_display_get_registry(display_.get()));
  static const wl_registry_listener listener{&Global, &GlobalRemoved};
  wl_registry_add_listener(registry_.get(), &listener, this);
  Roundtrip(display_.get(), until, kSilent);
  if (!compositor_ || !shm_ || !shell_)
    throw PlatformError("the Wayland compositor offers no " +
                        std::string(!compositor_ ? "wl_compositor"
                                    : !shm_      ? "wl_shm"
                                                 : "xdg_wm_base") +
                        " to show a window with");
  // What the outputs are (their scales, through xdg-output their real scale when it is not a
  // whole number) and the keyboard's keymap come in answer to their binding.
  if (outputDescriptions_) {
    static const zxdg_output_v1_listener describedListener{
        [](void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}, &LogicalSize,
        [](void*, zxdg_output_v1*) {}, [](void*, zxdg_output_v1*, const char*) {},
        [](void*, zxdg_output_v1*, const char*) {}};
    for (const auto& output : outputs_) {
      output->described.reset(
          zxdg_output_manager_v1_get_xdg_output(outputDescriptions_.get(), output->output.get()));
      zxdg_output_v1_add_listener(output->described.get(), &describedListener, output.get());
    }
  }
  Roundtrip(display_.get(), until, kSilent);
  surface_.reset(wl_compositor_create_surface(compositor_.get()));
  // Any scale shows through a viewport where the compositor scales fractionally; it tells the
  // scale it prefers once the window is on an output (see the opening note for what is done
  // with it).
  fractional_ = fractionalScales_ && viewporter_;
  if (fractional_)
    fractionalScale_.reset(wp_fractional_scale_manager_v1_get_fractional_scale(
        fractionalScales_.get(), surface_.get()));
}

WaylandWindowSystem::~WaylandWindowSystem() {
  toplevel_.reset();
  frames_.reset();
  viewport_.reset();
  fractionalScale_.reset();
  surface_.reset();
  keyboard_.reset();
  if (display_) wl_display_flush(display_.get());
}

void WaylandWindowSystem::Global(void* data, wl_registry* registry, std::uint32_t name,
                                 const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandWindowSystem*>(data);
  const auto is = [interface](const wl_interface& wanted) {
    return std::strcmp(interface, wanted.name) == 0;
  };
  if (!self->compositor_ && is(wl_compositor_interface)) {
    self->compositorVersion_ = std::min<std::uint32_t>(version, 4);
    self->compositor_.reset(
        Bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4));
  } else if (!self->shm_ && is(wl_shm_interface)) {
    self->shm_.reset(Bind<wl_shm>(registry, name, wl_shm_interface, version, 1));
  } else if (!self->shell_ && is(xdg_wm_base_interface)) {
    self->shell_.reset(Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 3));
    static const xdg_wm_base_listener shellListener{&Ping};
    xdg_wm_base_add_listener(self->shell_.get(), &shellListener, self);
  } else if (!self->seat_ && is(wl_seat_interface) && version >= 3) {
    self->seat_.reset(Bind<wl_seat>(registry, name, wl_seat_interface, version, 5));
    self->keyboard_ = std::make_unique<WaylandKeyboard>(self->seat_.get(), self->events_);
  } else if (is(wl_output_interface) && version >= 2) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output.reset(Bind<wl_output>(registry, name, wl_output_interface, version, 2));
    static const wl_output_listener outputListener{
        [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
           const char*, const char*, std::int32_t) {},
        &OutputMode,
        [](void*, wl_output*) {},
        &OutputScale,
        [](void*, wl_output*, const char*) {},
        [](void*, wl_output*, const char*) {}};
    wl_output_add_listener(output->output.get(), &outputListener, output.get());
    self->outputs_.push_back(std::move(output));
  } else if (!self->decorations_ && is(zxdg_decoration_manager_v1_interface)) {
    self->decorations_.reset(Bind<zxdg_decoration_manager_v1>(
        registry, name, zxdg_decoration_manager_v1_interface, version, 1));
  } else if (!self->fractionalScales_ && is(wp_fractional_scale_manager_v1_interface)) {
    self->fractionalScales_.reset(Bind<wp_fractional_scale_manager_v1>(
        registry, name, wp_fractional_scale_manager_v1_interface, version, 1));
  } else if (!self->outputDescriptions_ && is(zxdg_output_manager_v1_interface)) {
    self->outputDescriptions_.reset(
        Bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface, version, 3));
  } else if (!self->viewporter_ && is(wp_viewporter_interface)) {
    self->viewporter_.reset(
        Bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1));
  }
}

void WaylandWindowSystem::GlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandWindowSystem*>(data);
  std::erase_if(self->outputs_, [name](const auto& output) { return output->name == name; });
}

void WaylandWindowSystem::Ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}

void WaylandWindowSystem::OutputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<Output*>(data)->scale = factor;
}

void WaylandWindowSystem::OutputMode(void* data, wl_output*, std::uint32_t flags,
                                     std::int32_t width, std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) static_cast<Output*>(data)->mode = {width, height};
}

void WaylandWindowSystem::LogicalSize(void* data, zxdg_output_v1*, std::int32_t width,
                                      std::int32_t height) {
  static_cast<Output*>(data)->logical = {width, height};
}

// The scale the window opens at, in 120ths: the largest output's (where the window will show is
// not known before it shows, and a compositor's preferred scale for a surface not yet shown is
// only its default; a window too sharp on a smaller output beats a blurred one on the larger).
// Where the compositor scales fractionally, an output's real scale is its mode over its logical
// size as xdg-output tells it (KWin at 1.5 sends wl_output.scale 2), else wl_output.scale. Without
// fractional-scale-v1 a buffer scale must be whole: the compositor then asks for the next whole
// scale up and scales down itself. Whole scales need a buffer scale, which wl_compositor gives from
// version 3.
int WaylandWindowSystem::StartScale() const {
  int largest = kScaleUnit;
  for (const auto& output : outputs_) {
    int scale = output->scale * kScaleUnit;
    const int device = std::max(output->mode.Width, output->mode.Height);
    const int logical = std::max(output->logical.Width, output->logical.Height);
    if (fractional_ && device > 0 && logical > 0) {
      // Only as the fraction below the whole scale: in mutter's layout by device pixels the
      // logical size is the mode itself.
      const auto real = static_cast<int>((2LL * kScaleUnit * device + logical) / (2LL * logical));
      if (real > scale - kScaleUnit && real <= scale) scale = real;
    }
    largest = std::max(largest, SaneScale(scale));
  }
  if (!fractional_) largest = (largest + kScaleUnit - 1) / kScaleUnit * kScaleUnit;
  if (!fractional_ && compositorVersion_ < 3) largest = kScaleUnit;
  return SaneScale(largest);
}

int WaylandWindowSystem::TextHeight() {
  if (scale_ == 0) scale_ = StartScale();
  return FontTextHeight(PixelsPerInchAt(scale_));
}

TSize WaylandWindowSystem::FitClient(TSize scaled) {
  if (scale_ == 0) scale_ = StartScale();
  return DeviceSizeAt(scaled, scale_);
}

TSize WaylandWindowSystem::OpenWindow(const WindowSpec& request) {
  if (scale_ == 0) FitClient(request.client);
  const TSize device = request.client;
  const TSize logical = LogicalSizeAt(device, scale_);
  if (fractional_) {
    viewport_.reset(wp_viewporter_get_viewport(viewporter_.get(), surface_.get()));
    wp_viewport_set_destination(viewport_.get(), logical.Width, logical.Height);
  } else if (compositorVersion_ >= 3) {
    wl_surface_set_buffer_scale(surface_.get(), scale_ / kScaleUnit);
  }
  if (wl_region* opaque = wl_compositor_create_region(compositor_.get())) {
    wl_region_add(opaque, 0, 0, logical.Width, logical.Height);
    wl_surface_set_opaque_region(surface_.get(), opaque);
    wl_region_destroy(opaque);
  }
  frames_ = std::make_unique<WaylandFrames>(display_.get(), shm_.get(), surface_.get(), device,
                                            compositorVersion_ >= 4);
  const ToplevelRequest wanted{request.title, "velmora", logical};
  if (decorations_)
    toplevel_ = std::make_unique<XdgToplevel>(shell_.get(), decorations_.get(), surface_.get(),
                                              wanted, events_);
  else
    toplevel_ = std::make_unique<LibdecorToplevel>(display_.get(), surface_.get(), wanted, events_);
  DispatchUntil(
      display_.get(), [this] { return toplevel_->Configured(); },
      Clock::now() + kCompositorAnswerTime, kSilent);
  // The frame libdecor draws is part of the window, in device pixels as the drawing is.
  const TSize frame = toplevel_->FrameAround();
  return {device.Width + frame.Width * scale_ / kScaleUnit,
          device.Height + frame.Height * scale_ / kScaleUnit};
}

void WaylandWindowSystem::HideWindow() {
  if (!toplevel_) return;
  // Unmapped first, so that no buffer goes while the compositor may still show it.
  wl_surface_attach(surface_.get(), nullptr, 0, 0);
  wl_surface_commit(surface_.get());
  toplevel_.reset();
  frames_.reset();
  wl_display_flush(display_.get());
}

void WaylandWindowSystem::Present(TCanvas& canvas, bool full) {
  if (frames_) frames_->Present(canvas, full);
}

void WaylandWindowSystem::FrameReady(TCanvas& /*canvas*/) {
  if (!framePending_.exchange(true)) wake_.Wake();
}

std::optional<WindowEvent> WaylandWindowSystem::NextEvent(std::optional<Clock::time_point> until) {
  for (;;) {
    if (!events_.empty()) {
      const WindowEvent event = events_.front();
      events_.pop_front();
      return event;
    }
    if (framePending_.exchange(false)) return WindowEvent{WindowEvent::Kind::Frame};
    const auto now = Clock::now();
    if (keyboard_) {
      keyboard_->Repeat(now);
      if (!events_.empty()) continue;
    }
    auto wake = until;
    if (const auto repeat = keyboard_ ? keyboard_->RepeatDue() : std::nullopt)
      wake = wake ? std::min(*wake, *repeat) : *repeat;
    const bool late = until && now >= *until;
    WaitAndDispatch(late ? std::optional(now) : wake);
    if (events_.empty() && !framePending_ && until && Clock::now() >= *until) return std::nullopt;
  }
}

// One wait on the display's socket and the wake, then whatever came dispatched. Every event comes
// on the socket; a frame from the render thread and a terminating signal come through wake_. A
// lost compositor ends the process with one line: this wait also runs while the closing window
// waits for the render thread, where a failure must not unwind.
void WaylandWindowSystem::WaitAndDispatch(std::optional<Clock::time_point> until) {
  wl_display* display = display_.get();
  while (wl_display_prepare_read(display) != 0)
    if (wl_display_dispatch_pending(display) < 0) ReportConnectionLost();
  if (!events_.empty()) {
    wl_display_cancel_read(display);
    return Dispatched();
  }
  // What the socket would not take yet goes as soon as it can.
  short socketEvents = POLLIN;
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display);
      ReportConnectionLost();
    }
    socketEvents |= POLLOUT;
  }
  pollfd watched[] = {{wl_display_get_fd(display), socketEvents, 0},
                      {wake_.Descriptor(), POLLIN, 0}};
  const int ready = PollUntil(watched, framePending_ ? std::optional(Clock::now()) : until);
  if (ready > 0 && (watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(display) < 0) ReportConnectionLost();
  } else {
    wl_display_cancel_read(display);
  }
  if (ready < 0 && errno != EINTR) ReportConnectionLost();
  if (wl_display_dispatch_pending(display) < 0) ReportConnectionLost();
  if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
    wake_.Drain();
    if (wake_.TakeSignal()) events_.push_back(WindowEvent{WindowEvent::Kind::Close});
  }
  Dispatched();
}

// After dispatching: changes held back for a frame callback that has come go now.
void WaylandWindowSystem::Dispatched() {
  if (frames_ && frames_->TakeDue()) framePending_ = true;
}
