#pragma once

#include <optional>
#include <string>

#include "platform/sdl/SdlDisplay.h"

// SDL 2 makes every Wayland window an OpenGL one: making it loads EGL and the GL driver under
// it (Mesa's, with LLVM, some 50 MB resident), although Velmora draws in shared-memory buffers
// of its own and never asks for OpenGL. SDL's documented SDL_VIDEO_EGL_DRIVER and
// SDL_VIDEO_GL_DRIVER name the libraries it loads instead; Velmora's own stand-in, an EGL that
// draws nothing (WaylandEglStandIn.cpp), is handed to SDL through them.

inline constexpr const char* kEglStandInName = "velmora-egl.so";

// The stand-in beside `program` (the program's own path): in the private library folder of the
// installed program, else next to the program, as in a build. Nothing when neither is there.
std::optional<std::string> EglStandInBeside(const std::string& program);

// The running program's own path; empty when the system does not say.
std::string ProgramPath();

// For its life, SDL loads the stand-in as its EGL and GL libraries: made around the window's
// creation, which is when SDL's Wayland driver loads them. The variables are taken out of the
// environment again at the end, so nothing started later inherits them. Does nothing unless on
// Wayland with a stand-in found, or where the user set either variable (that choice stands).
// Changes the environment: only while no other thread runs.
class WaylandNoGl final : public WindowMaking {
 public:
  WaylandNoGl(bool wayland, const std::optional<std::string>& standIn);
  ~WaylandNoGl() override;
  WaylandNoGl(const WaylandNoGl&) = delete;
  WaylandNoGl& operator=(const WaylandNoGl&) = delete;

 private:
  bool set_ = false;
};
