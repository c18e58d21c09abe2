// An EGL that draws nothing, loaded by SDL in place of the system's for Velmora's Wayland
// window (see WaylandNoGl.h). SDL 2 gives every Wayland window an EGL surface, whether or not
// anything is drawn with OpenGL; Velmora draws in shared-memory buffers of its own, and the
// system's EGL would load the GL driver for nothing. Here is what SDL asks for a window: a
// display, a configuration and a window surface, all placeholders; and whatever would draw
// (a context, a swap) fails the way EGL reports failures, so SDL says no rather than crashing.
//
// Built as a module of its own, loaded only by SDL: nothing else links it.
#define WL_EGL_PLATFORM 1
#include <EGL/egl.h>

#define STAND_IN extern "C" __attribute__((visibility("default")))

namespace {
// Distinct addresses: EGL's handles are opaque, and only their being non-null is looked at.
char displayObject, configObject, surfaceObject;
EGLDisplay const kDisplay = &displayObject;
EGLConfig const kConfig = &configObject;
EGLSurface const kSurface = &surfaceObject;

thread_local EGLint lastError = EGL_SUCCESS;
thread_local EGLenum boundApi = EGL_OPENGL_ES_API;

EGLBoolean Fail(EGLint error) {
  lastError = error;
  return EGL_FALSE;
}
}  // namespace

STAND_IN EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
  return kDisplay;
}

STAND_IN EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY);
  if (major) *major = 1;
  if (minor) *minor = 4;
  return EGL_TRUE;
}

STAND_IN EGLBoolean eglTerminate(EGLDisplay display) {
  return display == kDisplay ? EGL_TRUE : Fail(EGL_BAD_DISPLAY);
}

STAND_IN __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char*) {
  return nullptr;
}

STAND_IN const char* eglQueryString(EGLDisplay display, EGLint name) {
  if (display != kDisplay && display != EGL_NO_DISPLAY) {
    lastError = EGL_BAD_DISPLAY;
    return nullptr;
  }
  switch (name) {
    case EGL_VERSION: return "1.4";
    case EGL_VENDOR: return "Velmora";
    case EGL_EXTENSIONS: return "";
    case EGL_CLIENT_APIS: return "";
    default: lastError = EGL_BAD_PARAMETER; return nullptr;
  }
}

// Any request is met by the one configuration.
STAND_IN EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint*, EGLConfig* configs,
                                    EGLint size, EGLint* count) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY);
  if (!count) return Fail(EGL_BAD_PARAMETER);
  *count = 1;
  if (configs) {
    if (size < 1)
      *count = 0;
    else
      configs[0] = kConfig;
  }
  return EGL_TRUE;
}

STAND_IN EGLBoolean eglGetConfigAttrib(EGLDisplay display, EGLConfig config, EGLint attribute,
                                       EGLint* value) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY);
  if (config != kConfig) return Fail(EGL_BAD_CONFIG);
  if (!value) return Fail(EGL_BAD_PARAMETER);
  switch (attribute) {
    case EGL_RED_SIZE:
    case EGL_GREEN_SIZE:
    case EGL_BLUE_SIZE: *value = 8; break;
    case EGL_BUFFER_SIZE: *value = 24; break;
    default: *value = 0;
  }
  return EGL_TRUE;
}

STAND_IN EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config,
                                           EGLNativeWindowType window, const EGLint*) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY), EGL_NO_SURFACE;
  if (config != kConfig) return Fail(EGL_BAD_CONFIG), EGL_NO_SURFACE;
  if (!window) return Fail(EGL_BAD_NATIVE_WINDOW), EGL_NO_SURFACE;
  return kSurface;
}

STAND_IN EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint*) {
  return Fail(EGL_BAD_ALLOC), EGL_NO_SURFACE;
}

STAND_IN EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY);
  return surface == kSurface ? EGL_TRUE : Fail(EGL_BAD_SURFACE);
}

STAND_IN EGLContext eglCreateContext(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
  return Fail(EGL_BAD_MATCH), EGL_NO_CONTEXT;
}

STAND_IN EGLBoolean eglDestroyContext(EGLDisplay, EGLContext) {
  return Fail(EGL_BAD_CONTEXT);
}

// No context is ever made, so only letting go of none succeeds.
STAND_IN EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface, EGLSurface, EGLContext context) {
  if (display != kDisplay) return Fail(EGL_BAD_DISPLAY);
  return context == EGL_NO_CONTEXT ? EGL_TRUE : Fail(EGL_BAD_CONTEXT);
}

STAND_IN EGLBoolean eglSwapBuffers(EGLDisplay, EGLSurface) {
  return Fail(EGL_BAD_CONTEXT);
}

STAND_IN EGLBoolean eglSwapInterval(EGLDisplay, EGLint) {
  return Fail(EGL_BAD_CONTEXT);
}

STAND_IN EGLBoolean eglWaitNative(EGLint) {
  return EGL_TRUE;
}

STAND_IN EGLBoolean eglWaitGL() {
  return EGL_TRUE;
}

STAND_IN EGLBoolean eglBindAPI(EGLenum api) {
  if (api != EGL_OPENGL_API && api != EGL_OPENGL_ES_API) return Fail(EGL_BAD_PARAMETER);
  boundApi = api;
  return EGL_TRUE;
}

STAND_IN EGLenum eglQueryAPI() {
  return boundApi;
}

STAND_IN EGLint eglGetError() {
  const EGLint error = lastError;
  lastError = EGL_SUCCESS;
  return error;
}
