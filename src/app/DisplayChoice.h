#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WindowSystem;

// Which window system the program opens on a Linux desktop. Wayland first where the environment
// names a compositor (as current toolkits choose), X11 where it names only an X display or where
// asked. SDL_VIDEODRIVER, which users' scripts set, still asks: `x11` for X11, `wayland` for
// Wayland, a comma list for several in turn; SDL's other drivers' names are passed over.
enum class WindowSystemKind { Wayland, X11 };

struct DisplayRequest {
  std::optional<std::string> videoDriver{};     // SDL_VIDEODRIVER
  std::optional<std::string> waylandDisplay{};  // WAYLAND_DISPLAY
  bool waylandSocket = false;                   // WAYLAND_SOCKET is set: a connection handed down
  std::optional<std::string> x11Display{};      // DISPLAY

  static DisplayRequest FromProcess();
};

// The window systems to try, in turn; none when the environment names no display. Throws
// PlatformError when SDL_VIDEODRIVER names neither x11 nor wayland.
std::vector<WindowSystemKind> WindowSystemsToTry(const DisplayRequest& request);

// Opens the first of `kinds` that `open` opens. A window system that cannot open throws
// PlatformError; when none opens, so does this, with each one's words in turn ("a; b"), or with
// why there is nothing to try.
std::unique_ptr<WindowSystem> OpenFirst(
    const std::vector<WindowSystemKind>& kinds,
    const std::function<std::unique_ptr<WindowSystem>(WindowSystemKind)>& open);
