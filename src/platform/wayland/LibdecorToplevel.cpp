#include "LibdecorToplevel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libdecor.h>
#include <link.h>
#include <unistd.h>

#include "WaylandConnection.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/StartDeadline.h"

namespace {
// Sends what the process writes on stderr nowhere while it lives: only while libdecor starts,
// before the render thread does, so nothing of the program's own is lost with it (the threads that
// start meanwhile are the libraries', pango's font loader for one).
class StderrSilenced {
 public:
  StderrSilenced() : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    const FileDescriptor nowhere(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (saved_.get() >= 0 && nowhere.get() >= 0) dup2(nowhere.get(), STDERR_FILENO);
  }
  ~StderrSilenced() {
    if (saved_.get() >= 0) dup2(saved_.get(), STDERR_FILENO);
  }
  StderrSilenced(const StderrSilenced&) = delete;
  StderrSilenced& operator=(const StderrSilenced&) = delete;

 private:
  const FileDescriptor saved_;
};

// Whether libdecor found a plugin that draws decorations: a loaded object that describes itself
// as one. Without one libdecor 0.1.1 falls back to drawing nothing, and asking it where the
// content lies in the frame then crashes in it.
bool PluginLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        void* object = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
        if (!object) return 0;
        const bool plugin = dlsym(object, "libdecor_plugin_description") != nullptr;
        dlclose(object);
        *static_cast<bool*>(data) = plugin;
        return plugin ? 1 : 0;
      },
      &found);
  return found;
}

// libdecor's errors (a compositor without what it needs) leave the window undecorated or without
// a frame; the window system finds out from the toplevel never being configured.
void IgnoreError(libdecor*, libdecor_error, const char*) {}
libdecor_interface ContextInterface() {
  libdecor_interface interface {};
  interface.error = &IgnoreError;
  return interface;
}
libdecor_interface contextInterface = ContextInterface();
}  // namespace

void DestroyWayland(libdecor* context) {
  libdecor_unref(context);
}
void DestroyWayland(libdecor_frame* frame) {
  libdecor_frame_unref(frame);
}

LibdecorToplevel::LibdecorToplevel(wl_display* display, wl_surface* surface,
                                   const ToplevelRequest& wanted, std::deque<WindowEvent>& events)
    : surface_(surface), logical_(wanted.logical), events_(events) {
  static libdecor_frame_interface frameInterface = [] {
    libdecor_frame_interface interface {};
    interface.configure = &Configure;
    interface.close = &Close;
    interface.commit = &Commit;
    return interface;
  }();
  const StderrSilenced silenced;
  // libdecor and its plugin make round trips of their own as they start, with no bound.
  static_assert(kCompositorAnswerTime == std::chrono::seconds(5));
  const StartDeadline deadline("velmora: no answer from the Wayland compositor within 5 seconds\n",
                               kCompositorAnswerTime);
  context_.reset(libdecor_new(display, &contextInterface));
  if (!context_) throw PlatformError("cannot start libdecor for the window's title bar");
  frame_.reset(libdecor_decorate(context_.get(), surface, &frameInterface, this));
  if (!frame_) throw PlatformError("cannot decorate the window");
  libdecor_frame_set_title(frame_.get(), wanted.title.c_str());
  libdecor_frame_set_app_id(frame_.get(), wanted.appId.c_str());
  libdecor_frame_set_min_content_size(frame_.get(), logical_.Width, logical_.Height);
  libdecor_frame_set_max_content_size(frame_.get(), logical_.Width, logical_.Height);
  libdecor_frame_unset_capabilities(
      frame_.get(),
      static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_MINIMIZE |
                                         LIBDECOR_ACTION_FULLSCREEN));
  libdecor_frame_map(frame_.get());
  decorated_ = PluginLoaded();
}

LibdecorToplevel::~LibdecorToplevel() {
  frame_.reset();
  context_.reset();
}

TSize LibdecorToplevel::FrameAround() const {
  if (!configured_ || !decorated_) return {};
  // Where the content's corner lies in the frame: the title bar's height above it.
  int x = 0;
  int y = 0;
  libdecor_frame_translate_coordinate(frame_.get(), 0, 0, &x, &y);
  return {2 * x, y + x};
}

void LibdecorToplevel::Configure(libdecor_frame* frame, libdecor_configuration* configuration,
                                 void* data) {
  auto* self = static_cast<LibdecorToplevel*>(data);
  libdecor_state* state = libdecor_state_new(self->logical_.Width, self->logical_.Height);
  libdecor_frame_commit(frame, state, configuration);
  libdecor_state_free(state);
  if (self->configured_) self->events_.push_back(WindowEvent{WindowEvent::Kind::Expose});
  self->configured_ = true;
}

void LibdecorToplevel::Close(libdecor_frame*, void* data) {
  static_cast<LibdecorToplevel*>(data)->events_.push_back(WindowEvent{WindowEvent::Kind::Close});
}

void LibdecorToplevel::Commit(libdecor_frame*, void* data) {
  wl_surface_commit(static_cast<LibdecorToplevel*>(data)->surface_);
}
