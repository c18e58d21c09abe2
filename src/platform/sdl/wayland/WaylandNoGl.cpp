/*
 * Finds a library file near the running executable and, while a guard object lives, names it in
 * the two environment variables SDL reads to choose its graphics libraries.
 */
#include "WaylandNoGl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
constexpr const char* kVariables[] = {"SDL_VIDEO_EGL_DRIVER", "SDL_VIDEO_GL_DRIVER"};

bool IsFile(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file counts; a folder does not.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
}  // namespace

std::optional<std::string> EglStandInBeside(const std::string& program) {
  const auto slash = program.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string folder = program.substr(0, slash + 1);
  for (const std::string& path :
       {folder + VELMORA_PRIVATE_LIB_DIR + "/" + kEglStandInName, folder + kEglStandInName})
    if (IsFile(path)) return path;
  return std::nullopt;
}

std::string ProgramPath() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts a long path silently, so a result filling all 4096 bytes
  // is refused as possibly cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  return std::string(path.data(), static_cast<std::size_t>(length));
}

WaylandNoGl::WaylandNoGl(bool wayland, const std::optional<std::string>& standIn) {
  if (!wayland || !standIn) return;
  // SDL takes even an empty value as a library's name.
  for (const char* variable : kVariables)
    if (std::getenv(variable)) return;
  for (const char* variable : kVariables) setenv(variable, standIn->c_str(), 1);
  set_ = true;
}

WaylandNoGl::~WaylandNoGl() {
  if (!set_) return;
  // Removing them restores the earlier state, because the constructor sets them only when neither
  // existed.
  for (const char* variable : kVariables) unsetenv(variable);
}
