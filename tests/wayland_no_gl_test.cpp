#include "platform/sdl/wayland/WaylandNoGl.h"

// Has to come before egl.h, which picks its native types by it: EGLNativeWindowType is then a
// pointer to a wl_egl_window, which the cast of &nativeWindow below relies on.
#define WL_EGL_PLATFORM 1
#include <EGL/egl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {
namespace fs = std::filesystem;

// Gives each test a new, empty folder and removes it with everything in it afterwards.
class StandInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-nogl-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X's, so it needs a writable buffer, and root_
    // is set only after it succeeded. If it fails, the test body is skipped and root_ stays empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // The parent folders are made first because ofstream creates none.
  static void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  fs::path root_;
};

TEST_F(StandInFolder, FindsTheStandInWhereTheProgramIsInstalledOrBuilt) {
  const fs::path bin = root_ / "installed" / "bin", build = root_ / "built", bare = root_ / "bare";
  const fs::path installed = bin / VELMORA_PRIVATE_LIB_DIR / kEglStandInName;
  Touch(installed);
  Touch(build / kEglStandInName);
  fs::create_directories(bare / kEglStandInName);  // a folder by that name is no library
  struct Case {
    fs::path program;
    std::optional<std::string> found;
  } cases[] = {
      {bin / "velmora", installed.string()},
      {build / "velmora", (build / kEglStandInName).string()},
      {bare / "velmora", std::nullopt},
      {root_ / "elsewhere" / "velmora", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(EglStandInBeside(c.program.string()), c.found) << c.program;
  // A bare name or an empty path names no folder to look beside, so nothing is found.
  EXPECT_EQ(EglStandInBeside("velmora"), std::nullopt);
  EXPECT_EQ(EglStandInBeside(""), std::nullopt);
}

// A null pointer means the variable is unset, which is different from set but empty.
struct Variables {
  const char* egl;
  const char* gl;
};

void Set(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// The pointers lead into the environment itself, so compare them before either variable is changed
// again.
Variables Read() {
  return {std::getenv("SDL_VIDEO_EGL_DRIVER"), std::getenv("SDL_VIDEO_GL_DRIVER")};
}

// Makes values comparable as text, since comparing the pointers would compare addresses. The
// quotes keep an empty value, shown as "", apart from an unset one.
std::string Show(const char* value) {
  return value ? '"' + std::string(value) + '"' : "unset";
}

// Either variable being set by the user, even to an empty string, keeps the guard from touching
// both: in the last case the EGL one stays unset too.
TEST(WaylandNoGl, HandsSdlTheStandInForItsLifeOnlyAndLeavesTheUsersChoice) {
  const std::string standIn = "/opt/velmora/lib/velmora-egl.so";
  const char* const s = standIn.c_str();
  struct Case {
    const char* what;
    bool wayland;
    std::optional<std::string> standIn;
    // The values before the guard is made, while it lives and after it is destroyed.
    Variables user, during, after;
  } cases[] = {
      {"on Wayland", true, standIn, {nullptr, nullptr}, {s, s}, {nullptr, nullptr}},
      {"on X11", false, standIn, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}},
      {"no stand-in",
       true,
       std::nullopt,
       {nullptr, nullptr},
       {nullptr, nullptr},
       {nullptr, nullptr}},
      {"the user's EGL",
       true,
       standIn,
       {"/x/libEGL.so", nullptr},
       {"/x/libEGL.so", nullptr},
       {"/x/libEGL.so", nullptr}},
      {"the user's GL, empty", true, standIn, {nullptr, ""}, {nullptr, ""}, {nullptr, ""}},
  };
  for (const Case& c : cases) {
    Set("SDL_VIDEO_EGL_DRIVER", c.user.egl);
    Set("SDL_VIDEO_GL_DRIVER", c.user.gl);
    {
      // The inner block ends the guard's life before the variables are read again.
      const WaylandNoGl noGl(c.wayland, c.standIn);
      const Variables during = Read();
      EXPECT_EQ(Show(during.egl), Show(c.during.egl)) << c.what;
      EXPECT_EQ(Show(during.gl), Show(c.during.gl)) << c.what;
    }
    const Variables after = Read();
    EXPECT_EQ(Show(after.egl), Show(c.after.egl)) << c.what;
    EXPECT_EQ(Show(after.gl), Show(c.after.gl)) << c.what;
  }
  unsetenv("SDL_VIDEO_EGL_DRIVER");
  unsetenv("SDL_VIDEO_GL_DRIVER");
}

// What SDL 2.26 asks of its EGL library for a Wayland window, in its order: every function it
// loads is there, the window gets its surface, and whatever would draw fails as EGL fails.
TEST(WaylandEglStandIn, AnswersWhatSdlAsksForAWindowAndRefusesToDraw) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's egl names from serving libraries loaded later.
  void* module = dlopen(VELMORA_EGL_STAND_IN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : {"eglGetDisplay",
                           "eglInitialize",
                           "eglTerminate",
                           "eglGetProcAddress",
                           "eglChooseConfig",
                           "eglGetConfigAttrib",
                           "eglCreateContext",
                           "eglDestroyContext",
                           "eglCreatePbufferSurface",
                           "eglCreateWindowSurface",
                           "eglDestroySurface",
                           "eglMakeCurrent",
                           "eglSwapBuffers",
                           "eglSwapInterval",
                           "eglWaitNative",
                           "eglWaitGL",
                           "eglBindAPI",
                           "eglQueryAPI",
                           "eglQueryString",
                           "eglGetError"})
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  const auto get = [&](const char* name) { return dlsym(module, name); };
  const auto getDisplay = reinterpret_cast<PFNEGLGETDISPLAYPROC>(get("eglGetDisplay"));
  const auto initialize = reinterpret_cast<PFNEGLINITIALIZEPROC>(get("eglInitialize"));
  const auto queryString = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(get("eglQueryString"));
  const auto bindApi = reinterpret_cast<PFNEGLBINDAPIPROC>(get("eglBindAPI"));
  const auto chooseConfig = reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(get("eglChooseConfig"));
  const auto configAttrib = reinterpret_cast<PFNEGLGETCONFIGATTRIBPROC>(get("eglGetConfigAttrib"));
  const auto createWindowSurface =
      reinterpret_cast<PFNEGLCREATEWINDOWSURFACEPROC>(get("eglCreateWindowSurface"));
  const auto createContext = reinterpret_cast<PFNEGLCREATECONTEXTPROC>(get("eglCreateContext"));
  const auto makeCurrent = reinterpret_cast<PFNEGLMAKECURRENTPROC>(get("eglMakeCurrent"));
  const auto swapBuffers = reinterpret_cast<PFNEGLSWAPBUFFERSPROC>(get("eglSwapBuffers"));
  const auto getError = reinterpret_cast<PFNEGLGETERRORPROC>(get("eglGetError"));
  const auto destroySurface = reinterpret_cast<PFNEGLDESTROYSURFACEPROC>(get("eglDestroySurface"));
  const auto terminate = reinterpret_cast<PFNEGLTERMINATEPROC>(get("eglTerminate"));
  // The loop above only records a missing name and goes on, so this stops the test before a null
  // pointer is called.
  ASSERT_TRUE(getDisplay && initialize && queryString && bindApi && chooseConfig && configAttrib &&
              createWindowSurface && createContext && makeCurrent && swapBuffers && getError &&
              destroySurface && terminate);

  int nativeWindow = 0;  // SDL's wl_egl_window; never looked into
  const EGLDisplay display = getDisplay(nullptr);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EGLint major = 0, minor = 0;
  EXPECT_EQ(initialize(display, &major, &minor), EGL_TRUE);
  EXPECT_EQ(std::string(queryString(display, EGL_VERSION)), "1.4");  // SDL parses it
  EXPECT_NE(queryString(display, EGL_EXTENSIONS), nullptr);
  EXPECT_EQ(bindApi(EGL_OPENGL_API), EGL_TRUE);
  // Pairs of attribute and value: the EGL_NONE after EGL_CONFIG_CAVEAT is a value, and only the
  // last one ends the list. Colour and depth sizes are minimums, so asking for 3 bits of red may
  // give the 8 expected below.
  const EGLint wanted[] = {EGL_RED_SIZE,      3,        EGL_GREEN_SIZE,      3,
                           EGL_BLUE_SIZE,     2,        EGL_DEPTH_SIZE,      16,
                           EGL_CONFIG_CAVEAT, EGL_NONE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_NONE};
  EGLConfig configs[128] = {};
  EGLint found = 0;
  ASSERT_EQ(chooseConfig(display, wanted, configs, 128, &found), EGL_TRUE);
  // configs[0] is used from here on, so at least one is needed.
  ASSERT_GE(found, 1);
  EGLint red = 0;
  EXPECT_EQ(configAttrib(display, configs[0], EGL_RED_SIZE, &red), EGL_TRUE);
  EXPECT_EQ(red, 8);
  const EGLint surfaceAttributes[] = {EGL_NONE};
  const EGLSurface surface = createWindowSurface(
      display, configs[0], reinterpret_cast<EGLNativeWindowType>(&nativeWindow), surfaceAttributes);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  // Also shows that no error is pending, so the one read after createContext comes from that call.
  EXPECT_EQ(getError(), EGL_SUCCESS);

  EXPECT_EQ(createContext(display, configs[0], EGL_NO_CONTEXT, nullptr), EGL_NO_CONTEXT);
  EXPECT_NE(getError(), EGL_SUCCESS);
  EXPECT_EQ(getError(), EGL_SUCCESS);  // read once, as EGL's error is
  EXPECT_EQ(swapBuffers(display, surface), EGL_FALSE);
  EXPECT_NE(getError(), EGL_SUCCESS);
  // With no surfaces and no context this call only releases what is current, so it succeeds
  // although no context could be made.
  EXPECT_EQ(makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);

  EXPECT_EQ(destroySurface(display, surface), EGL_TRUE);
  EXPECT_EQ(terminate(display), EGL_TRUE);
  // Comes last, as the function pointers lead into the module.
  dlclose(module);
}
}  // namespace
