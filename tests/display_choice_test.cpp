#include "platform/sdl/DisplayChoice.h"
#include "platform/sdl/SdlStart.h"
#include "platform/sdl/wayland/WaylandProbe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Drivers = std::vector<std::string>;

// Displays the fake X servers of the cases below answer on.
X11Answer FakeX11(const std::string& display) {
  if (display == ":1") return X11Answer::Accepted;
  if (display == ":7") return X11Answer::Refused;  // say, for want of authorization
  if (display == "far:0") return X11Answer::Silent;
  return X11Answer::None;
}

// The Wayland compositors of the cases below: one offers no seat, one never answers.
WaylandAnswer FakeWayland(const DisplayEnvironment& environment) {
  if (environment.waylandDisplay == "headless-1") return WaylandAnswer::NoSeat;
  if (environment.waylandDisplay == "silent-1") return WaylandAnswer::Silent;
  return WaylandAnswer::Seat;
}

struct PlanCase {
  const char* what;
  DisplayEnvironment environment;
  Drivers drivers;
  std::string failure;
};

const std::string kNoDisplay =
    "no display to show the window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set";

TEST(PlanDisplays, TriesWhatTheEnvironmentNamesAndNamesWhatDidNotAnswer) {
  const std::string longName(300, 'w');
  const PlanCase cases[] = {
      {"nothing set", {}, {}, kNoDisplay},
      {"an empty DISPLAY", {.x11Display = ""}, {}, kNoDisplay},
      {"only a runtime directory: Wayland's default socket, tried quietly",
       {.runtimeDir = "/run/user/1000"},
       {"wayland"},
       kNoDisplay},
      {"an X server", {.x11Display = ":1"}, {"x11"}, "cannot open display \":1\""},
      {"no X server", {.x11Display = ":42"}, {}, "cannot open display \":42\""},
      {"an X server that refuses",
       {.x11Display = ":7"},
       {},
       "cannot open display \":7\": its X server refused the connection"},
      {"an X server that does not answer",
       {.x11Display = "far:0"},
       {},
       "cannot open display \"far:0\": no answer from it"},
      {"both: X11 first, as SDL orders them",
       {.x11Display = ":1", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"},
       {"x11", "wayland"},
       "cannot open display \":1\"; cannot connect to Wayland display \"wayland-1\""},
      {"both, the X server gone",
       {.x11Display = ":42", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"},
       {"wayland"},
       "cannot open display \":42\"; cannot connect to Wayland display \"wayland-1\""},
      {"a Wayland name but no runtime directory",
       {.waylandDisplay = "wayland-1"},
       {},
       "cannot connect to Wayland display \"wayland-1\": XDG_RUNTIME_DIR is not set"},
      {"a Wayland path needs no runtime directory",
       {.waylandDisplay = "/run/user/1000/wayland-1"},
       {"wayland"},
       "cannot connect to Wayland display \"/run/user/1000/wayland-1\""},
      {"a relative runtime directory",
       {.waylandDisplay = "wayland-1", .runtimeDir = "run"},
       {},
       "cannot connect to Wayland display \"wayland-1\": XDG_RUNTIME_DIR is not an absolute path"},
      {"a Wayland socket path longer than a socket address holds",
       {.waylandDisplay = longName, .runtimeDir = "/run/user/1000"},
       {},
       "cannot connect to Wayland display \"" + std::string(60, 'w') +
           "...\": its socket path is too long"},
      {"names with control characters stay on one line",
       {.x11Display = ":4\n2\x1b[31m"},
       {},
       "cannot open display \":4?2?[31m\""},
      {"a compositor without a seat, where SDL would crash, and no X server",
       {.x11Display = ":42", .waylandDisplay = "headless-1", .runtimeDir = "/run/user/1000"},
       {},
       "cannot open display \":42\"; cannot use Wayland display \"headless-1\": its compositor "
       "offers no seat (no keyboard or pointer)"},
      {"a compositor after an X server that let us in is not asked about",
       {.x11Display = ":1", .waylandDisplay = "silent-1", .runtimeDir = "/run/user/1000"},
       {"x11", "wayland"},
       "cannot open display \":1\"; cannot connect to Wayland display \"silent-1\""},
      {"a compositor without a seat, asked for by name",
       {.videoDriver = "wayland,wayland",
        .waylandDisplay = "headless-1",
        .runtimeDir = "/run/user/1000"},
       {},
       "cannot use Wayland display \"headless-1\": its compositor offers no seat (no keyboard "
       "or pointer); cannot use Wayland display \"headless-1\": its compositor offers no seat "
       "(no keyboard or pointer)"},
      {"a compositor that does not answer, X11 beside it",
       {.x11Display = ":42", .waylandDisplay = "silent-1", .runtimeDir = "/run/user/1000"},
       {},
       "cannot open display \":42\"; cannot connect to Wayland display \"silent-1\": no answer "
       "from it"},
      {"a WAYLAND_SOCKET that is no open socket",
       {.waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000", .waylandSocketOpen = false},
       {},
       "cannot use the Wayland connection WAYLAND_SOCKET names"},
      {"a WAYLAND_SOCKET handed down goes before any name",
       {.waylandDisplay = "wayland-1", .waylandSocketOpen = true},
       {"wayland"},
       "cannot use the Wayland connection WAYLAND_SOCKET names"},
      {"an invisible driver asked for",
       {.videoDriver = "dummy"},
       {"dummy"},
       "cannot start video driver \"dummy\" (SDL_VIDEODRIVER)"},
      {"a driver SDL does not know",
       {.videoDriver = "garbage"},
       {"garbage"},
       "cannot start video driver \"garbage\" (SDL_VIDEODRIVER)"},
      {"Wayland asked for where libwayland cannot look",
       {.videoDriver = "wayland", .x11Display = ":1"},
       {},
       "cannot connect to Wayland display \"wayland-0\": XDG_RUNTIME_DIR is not set"},
      {"X11 asked for without DISPLAY",
       {.videoDriver = "x11"},
       {},
       "cannot open an X display: DISPLAY is not set"},
      {"a list, in its order and any case",
       {.videoDriver = "X11,,dummy", .x11Display = ":42"},
       {"dummy"},
       "cannot open display \":42\"; cannot start video driver \"dummy\" (SDL_VIDEODRIVER)"},
      {"a list of nothing is no request",
       {.videoDriver = ",,", .x11Display = ":1"},
       {"x11"},
       "cannot open display \":1\""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    int waylandAsked = 0;
    const DisplayPlan plan = PlanDisplays(c.environment, FakeX11, [&] {
      ++waylandAsked;
      return FakeWayland(c.environment);
    });
    EXPECT_EQ(plan.drivers, c.drivers);
    EXPECT_EQ(plan.failure, c.failure);
    EXPECT_LE(waylandAsked, 1);
  }
}

// DISPLAY is asked about once, whatever the drivers: D-Bus reads it too. One that did not let
// us in is dropped before SDL starts.
TEST(PlanDisplays, AsksAboutANamedDisplayOnceAndDropsItUnlessItLetUsIn) {
  struct Case {
    DisplayEnvironment environment;
    std::vector<std::string> asked;
    bool dropped;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{.x11Display = ""}, {}, false},
      {{.x11Display = ":1"}, {":1"}, false},
      {{.videoDriver = "wayland", .x11Display = ":1"}, {":1"}, false},
      {{.videoDriver = "wayland", .x11Display = ":42"}, {":42"}, true},
      {{.x11Display = ":7", .waylandDisplay = "wayland-1", .runtimeDir = "/run/user/1000"},
       {":7"},
       true},
      {{.videoDriver = "x11,x11", .x11Display = "far:0"}, {"far:0"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const DisplayPlan plan = PlanDisplays(
        c.environment,
        [&](const std::string& display) {
          asked.push_back(display);
          return FakeX11(display);
        },
        [] { return WaylandAnswer::Seat; });
    SCOPED_TRACE(c.environment.x11Display.value_or("(unset)"));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(plan.dropX11Display, c.dropped);
  }
}

TEST(WindowClassName, KeepsANameADesktopEntryCouldGiveAndOtherwiseUsesItsOwn) {
  const std::string longest(255, 'v');
  const std::string tooLong(256, 'v');
  struct Case {
    const char* requested;
    std::string name;
  };
  const Case cases[] = {
      {nullptr, "velmora"},         {"", "velmora"},
      {"my-velmora", "my-velmora"}, {"org.example.Stars", "org.example.Stars"},
      {"Stars Two", "Stars Two"},   {longest.c_str(), longest},
      {tooLong.c_str(), "velmora"}, {"two\nlines", "velmora"},
      {"caf\xc3\xa9", "velmora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested ? std::string(c.requested).substr(0, 20) : "(unset)");
    EXPECT_EQ(WindowClassName(c.requested), c.name);
  }
}

TEST(UsableCursorSize, HonoursWholePixelCountsUpTo256) {
  struct Case {
    const char* value;
    bool usable;
  };
  const Case cases[] = {
      {"24", true},  {"1", true},     {"256", true},         {"0", false},
      {"-5", false}, {"257", false},  {"2147483647", false}, {"99999999999999999999", false},
      {"", false},   {"24px", false}, {"abc", false},        {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UsableCursorSize(c.value), c.usable) << (c.value ? c.value : "(unset)");
}

// WAYLAND_SOCKET is read as libwayland reads it: a descriptor, which must be an open socket, as
// it would otherwise speak the Wayland protocol into a pipe or a terminal.
TEST(DisplayEnvironment, TakesWaylandSocketOnlyWhenItNamesAnOpenSocket) {
  int sockets[2];
  int pipeEnds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(pipe(pipeEnds), 0);
  struct Case {
    std::string value;
    bool open;
  };
  const Case cases[] = {
      {std::to_string(sockets[0]), true},
      {std::to_string(pipeEnds[1]), false},
      {"99999", false},
      {"-1", false},
      {"zz", false},
      {"", false},
      {std::to_string(sockets[0]) + "x", false},
      {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("WAYLAND_SOCKET=" + c.value);
    setenv("WAYLAND_SOCKET", c.value.c_str(), 1);
    EXPECT_EQ(DisplayEnvironment::FromProcess().waylandSocketOpen, std::optional<bool>(c.open));
  }
  unsetenv("WAYLAND_SOCKET");
  EXPECT_EQ(DisplayEnvironment::FromProcess().waylandSocketOpen, std::nullopt);
  for (const int fd : {sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

// A folder of its own for a test's files, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // A folder `name` in it holding `files`: each a name, and the path it links to or, starting
  // with "text:", what it holds.
  std::string Folder(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path folder = path_ / name;
    std::filesystem::create_directories(folder);
    for (const auto& [file, content] : files) {
      if (content.starts_with("text:"))
        std::ofstream(folder / file) << content.substr(5);
      else if (content == "folder")
        std::filesystem::create_directory(folder / file);
      else
        std::filesystem::create_symlink(content, folder / file);
    }
    return folder.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A Wayland compositor of the test's own, in a child process listening on `socketPath`: it
// answers round trips, as libwayland does by itself, and offers the globals that libdecor and
// its cairo plugin look for as they start, which no request reaches then. Named by
// WAYLAND_DISPLAY while it lives.
class BareCompositor {
 public:
  explicit BareCompositor(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0 ||
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, 16) != 0)
      throw std::runtime_error("cannot listen on " + socketPath);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      static const wl_interface wmBase{"xdg_wm_base", 1, 0, nullptr, 0, nullptr};
      wl_display* display = wl_display_create();
      if (!display || wl_display_add_socket_fd(display, listening) != 0) _exit(1);
      for (const wl_interface* offered :
           {&wl_compositor_interface, &wl_subcompositor_interface, &wl_shm_interface, &wmBase})
        wl_global_create(
            display, offered, 1, const_cast<wl_interface*>(offered),
            [](wl_client* client, void* interface, std::uint32_t version, std::uint32_t id) {
              wl_resource_create(client, static_cast<const wl_interface*>(interface),
                                 static_cast<int>(version), id);
            });
      wl_display_run(display);
      _exit(1);
    }
    close(listening);
    if (pid_ < 0) throw std::runtime_error("cannot start the compositor");
    setenv("WAYLAND_DISPLAY", socketPath.c_str(), 1);
  }
  ~BareCompositor() {
    unsetenv("WAYLAND_DISPLAY");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  BareCompositor(const BareCompositor&) = delete;
  BareCompositor& operator=(const BareCompositor&) = delete;

 private:
  pid_t pid_ = -1;
};

// libdecor's search as the Debian 12 library (0.1.1) makes it: LIBDECOR_PLUGIN_DIR, when set
// (even empty), instead of its own folder; a colon-separated list of folders, each of which it
// complains about when it cannot open it; every name there ending in ".so" loaded, with a
// complaint for each that is no plugin; and a complaint when none is left. Only a plugin that
// loads and nothing said counts.
TEST(LibdecorStartsQuietly, OnlyWhereAPluginLoadsAndLibdecorSaysNothing) {
  const std::string libdir = VELMORA_LIBDIR;
  const std::string plugin = libdir + "/libdecor/plugins-1/libdecor-cairo.so";
  ASSERT_TRUE(std::filesystem::exists(plugin))
      << plugin << " is missing: scripts/deps.sh installs libdecor-0-plugin-1-cairo";
  TempFolder temp;
  const BareCompositor compositor(temp.Path("wayland-test"));
  const std::string plugins = temp.Folder("plugins", {{"libdecor-cairo.so", plugin}});
  const std::string empty = temp.Folder("empty", {});
  const std::string unreadable = temp.Folder("unreadable", {{"libdecor-cairo.so", plugin}});
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  struct Case {
    const char* what;
    std::optional<std::string> folders;
    bool quiet;
  };
  const Case cases[] = {
      {"the installed plugin", plugins, true},
      {"no such folder, as without the plugin's package", temp.Path("missing"), false},
      {"an empty folder", empty, false},
      {"set but empty: no folder at all, not libdecor's own", "", false},
      {"only separators", "::", false},
      {"a file", temp.Folder("file-holder", {{"file", "text:x"}}) + "/file", false},
      {"a name too long for a path", "/" + std::string(100000, 'd'), false},
      // Root reads it all the same, and so does libdecor.
      {"an unreadable folder", unreadable, geteuid() == 0},
      {"a missing folder before the plugin's", temp.Path("missing") + ":" + plugins, false},
      {"the plugin's folder before an empty one", plugins + ":" + empty, true},
      {"names libdecor passes over beside the plugin",
       temp.Folder("others", {{"libdecor-cairo.so", plugin},
                              {"README", "text:plugins"},
                              {"libdecor-cairo.so.1", "text:not loaded"},
                              {"cairo.so.d", "folder"}}),
       true},
      {"the plugin beside a .so that is no library",
       temp.Folder("broken", {{"libdecor-cairo.so", plugin}, {"broken.so", "text:garbage"}}),
       false},
      {"a library that is no plugin",
       temp.Folder("library", {{"decor.so", libdir + "/libdecor-0.so.0"}}), false},
      {"a folder named .so", temp.Folder("folder", {{"plugin.so", "folder"}}), false},
      {"a plugin that asks the compositor something as it starts",
       temp.Folder("roundtrip", {{"libdecor-roundtrip.so", VELMORA_ROUNDTRIP_PLUGIN}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folders)
      setenv("LIBDECOR_PLUGIN_DIR", c.folders->c_str(), 1);
    else
      unsetenv("LIBDECOR_PLUGIN_DIR");
    EXPECT_EQ(LibdecorStartsQuietly(), c.quiet);
  }
  unsetenv("LIBDECOR_PLUGIN_DIR");
}

// A connection handed down in WAYLAND_SOCKET is the program's only one: the trial says nothing
// on it, and libdecor still starts quietly with the plugin.
TEST(LibdecorStartsQuietly, LeavesAHandedDownConnectionUntouched) {
  const std::string plugins = std::string(VELMORA_LIBDIR) + "/libdecor/plugins-1";
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  setenv("WAYLAND_SOCKET", std::to_string(ends[0]).c_str(), 1);
  setenv("LIBDECOR_PLUGIN_DIR", plugins.c_str(), 1);
  EXPECT_TRUE(LibdecorStartsQuietly());
  EXPECT_STREQ(std::getenv("WAYLAND_SOCKET"), std::to_string(ends[0]).c_str());
  pollfd compositorSide{ends[1], POLLIN, 0};
  EXPECT_EQ(poll(&compositorSide, 1, 0), 0) << "the trial spoke on the program's connection";
  unsetenv("WAYLAND_SOCKET");
  unsetenv("LIBDECOR_PLUGIN_DIR");
  for (const int fd : ends) close(fd);
}

// SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR: the user's choice stands, and SDL reads an empty value as
// none.
TEST(KeepLibdecorQuiet, KeepsLibdecorOutWhereItWouldPrintUnlessTheUserChose) {
  struct Case {
    const char* allowed;
    bool quiet;
    const char* after;
    bool tried;
  };
  const Case cases[] = {
      {nullptr, true, nullptr, true}, {nullptr, false, "0", true}, {"", true, "", true},
      {"", false, "0", true},         {"1", false, "1", false},    {"0", true, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allowed ? c.allowed : "(unset)") + (c.quiet ? ", quiet" : ""));
    if (c.allowed)
      setenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR", c.allowed, 1);
    else
      unsetenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR");
    bool tried = false;
    KeepLibdecorQuiet([&] {
      tried = true;
      return c.quiet;
    });
    const char* after = std::getenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
              c.after ? std::optional<std::string>(c.after) : std::nullopt);
    EXPECT_EQ(tried, c.tried);
  }
  unsetenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR");
}

}  // namespace
