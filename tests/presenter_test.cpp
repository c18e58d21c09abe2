// What X11Presenter sends ends up on the screen exactly as the canvas holds it: frames of single
// pixels (written over, written back, in many colours), a clear followed by pixels, and whole
// images too big for one request; and its connection stays usable for round trips however many
// requests it wrote past XCB. Runs against a private Xvfb and reads the window back.
// gtest before Xlib, whose macros (None, Bool) would otherwise rename gtest's own names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// clang-format on
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/Canvas.h"
#include "platform/x11/X11Presenter.h"

extern char** environ;

namespace {
// What a connection's borrower of the socket owes XCB (xcbext.h), seen on the way in by the
// two functions below, for the one connection a test watches.
struct SocketUse {
  xcb_connection_t* watched = nullptr;
  int takes = 0;
  int emptyWrites = 0;      // xcb_writev must carry at least a byte
  int unansweredFirst = 0;  // the first request after a take must be one the server answers
  bool awaitingFirst = false;
} socketUse;
}  // namespace

// Stand in for XCB's own, which they call. The program links to XCB, so these come first.
extern "C" int xcb_take_socket(xcb_connection_t* c, void (*return_socket)(void*), void* closure,
                               int flags, uint64_t* sent) {
  static const auto real =
      reinterpret_cast<decltype(&xcb_take_socket)>(dlsym(RTLD_NEXT, "xcb_take_socket"));
  const int taken = real(c, return_socket, closure, flags, sent);
  if (taken && c == socketUse.watched) {
    ++socketUse.takes;
    socketUse.awaitingFirst = true;
  }
  return taken;
}

extern "C" int xcb_writev(xcb_connection_t* c, iovec* vector, int count, uint64_t requests) {
  static const auto real = reinterpret_cast<decltype(&xcb_writev)>(dlsym(RTLD_NEXT, "xcb_writev"));
  if (c == socketUse.watched) {
    const iovec* first = nullptr;
    for (int i = 0; i < count && !first; ++i)
      if (vector[i].iov_len > 0) first = &vector[i];
    if (!first)
      ++socketUse.emptyWrites;
    else if (socketUse.awaitingFirst &&
             *static_cast<const std::uint8_t*>(first->iov_base) != XCB_GET_INPUT_FOCUS)
      ++socketUse.unansweredFirst;
    socketUse.awaitingFirst = false;
  }
  return real(c, vector, count, requests);
}

namespace {
// 400 x 200 x 4 bytes is more than one request may carry without big requests.
constexpr int kWidth = 400;
constexpr int kHeight = 200;

// A private Xvfb of one depth, named by DISPLAY while it runs.
class Server {
 public:
  explicit Server(int depth) : depth_(depth) {
    int pipe_[2];
    if (pipe(pipe_) != 0) return;
    const std::string fd = std::to_string(pipe_[1]);
    const std::string screen = "640x480x" + std::to_string(depth);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",      nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    close(pipe_[1]);
    char number[16] = {};
    ssize_t got = 0;
    while (pid_ > 0 && got < 15) {
      const ssize_t n = read(pipe_[0], number + got, 1);
      if (n <= 0 || number[got] == '\n') break;
      got += n;
    }
    close(pipe_[0]);
    if (got == 0) return;
    number[got] = '\0';
    setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    display_ = XOpenDisplay(nullptr);
  }
  ~Server() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The one running now, started at `depth` (another depth's is stopped first).
  static Server& At(int depth) {
    if (!running_ || running_->depth_ != depth) {
      running_.reset();
      running_ = std::make_unique<Server>(depth);
    }
    return *running_;
  }
  static void Stop() { running_.reset(); }

  bool Up() const { return display_ != nullptr; }

  // A window on the screen's own visual, as the program makes it, shown; 0 when none is made.
  Window MakeWindow() {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth,
                                              kHeight, 0, 0, BlackPixel(display_, 0));
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

 private:
  static inline std::unique_ptr<Server> running_;
  int depth_;
  pid_t pid_ = 0;
  Display* display_ = nullptr;
};

// Screens whose visual is true colour with 16- or 32-bit pixels: 5 or 6 bits a channel, 8, and 10
// (0x80 is then 0x202).
class PresenterTest : public ::testing::TestWithParam<int> {
 protected:
  static void TearDownTestSuite() { Server::Stop(); }

  void SetUp() override {
    ASSERT_TRUE(Server::At(GetParam()).Up()) << "no Xvfb of depth " << GetParam();
    xwindow_ = Server::At(GetParam()).MakeWindow();
    ASSERT_TRUE(xwindow_);
    presenter_ = X11Presenter::Open(xcb_connect(nullptr, nullptr), xwindow_);
    ASSERT_TRUE(presenter_) << "no X11 presenter for the window";
    reader_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(reader_);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(reader_.get(), xwindow_, &attributes));
    ASSERT_EQ(attributes.depth, GetParam());
    colormap_ = attributes.colormap;
    planes_ =
        attributes.visual->red_mask | attributes.visual->green_mask | attributes.visual->blue_mask;
    Present(true);  // the window starts black, as the canvas does
  }

  void Present(bool full) {
    canvas_.Lock();
    presenter_->Present(canvas_, full);
    canvas_.Unlock();
  }

  // The window's pixel for a canvas colour, as the server makes it of a colour asked for.
  unsigned long Expected(TColor color) {
    const auto known = expected_.find(color);
    if (known != expected_.end()) return known->second;
    XColor asked{};
    asked.red = static_cast<unsigned short>((color >> 16 & 0xFF) * 0x101);
    asked.green = static_cast<unsigned short>((color >> 8 & 0xFF) * 0x101);
    asked.blue = static_cast<unsigned short>((color & 0xFF) * 0x101);
    asked.flags = DoRed | DoGreen | DoBlue;
    const unsigned long pixel = XAllocColor(reader_.get(), colormap_, &asked) ? asked.pixel : ~0ul;
    return expected_[color] = pixel;
  }

  // The server takes the presenter's requests on a connection of its own: wait, with a deadline,
  // until the window shows the canvas, then say where it still differs.
  ::testing::AssertionResult ScreenShowsCanvas() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string difference;
    do {
      const auto destroy = [](XImage* image) { XDestroyImage(image); };
      const std::unique_ptr<XImage, decltype(destroy)> image(
          XGetImage(reader_.get(), xwindow_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap), destroy);
      if (!image) return ::testing::AssertionFailure() << "cannot read the window back";
      difference.clear();
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const unsigned long shown = XGetPixel(image.get(), x, y) & planes_;
          const TColor color = canvas_.GetPixel(x, y);
          const unsigned long want = Expected(color);
          if (shown == want) continue;
          if (++wrong <= 3) {
            char line[128];
            std::snprintf(line, sizeof line, " (%d,%d) shows %08lx, canvas %06x is %08lx;", x, y,
                          shown, color, want);
            difference += line;
          }
        }
      if (wrong == 0) return ::testing::AssertionSuccess();
      difference = std::to_string(wrong) + " pixels differ:" + difference;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << difference;
  }

  std::unique_ptr<Display, decltype(&XCloseDisplay)> reader_{nullptr, &XCloseDisplay};
  unsigned long xwindow_ = 0;
  Colormap colormap_ = 0;
  unsigned long planes_ = 0;
  std::unordered_map<TColor, unsigned long> expected_;
  TCanvas canvas_{kWidth, kHeight};
  std::unique_ptr<X11Presenter> presenter_;
};

INSTANTIATE_TEST_SUITE_P(Depths, PresenterTest, ::testing::Values(16, 24, 30),
                         [](const ::testing::TestParamInfo<int>& depth) {
                           return "Depth" + std::to_string(depth.param);
                         });

// Where the window's pixels are not true colour (an 8-bit screen's colour map) the presenter
// declines, and the program says it cannot draw there.
TEST(PresenterVisuals, ColourMapsAreDeclined) {
  ASSERT_TRUE(Server::At(8).Up());
  const Window window = Server::At(8).MakeWindow();
  ASSERT_TRUE(window);
  EXPECT_FALSE(X11Presenter::Open(xcb_connect(nullptr, nullptr), window));
  Server::Stop();
}

TEST_P(PresenterTest, FramesOfStarsShowAsTheCanvasHoldsThem) {
  // Stars erased and drawn again, often on the pixel they left, and sometimes over each other.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1), step(-1, 1);
  std::vector<TPoint> stars(300);
  for (TPoint& star : stars) star = {x(random), y(random)};
  for (int frame = 0; frame < 20; ++frame) {
    canvas_.Lock();
    for (TPoint& star : stars) {
      canvas_.SetPixel(star.X, star.Y, clBlack);
      star = {star.X + step(random), star.Y + step(random)};
      canvas_.SetPixel(star.X, star.Y, clWhite);
    }
    canvas_.Unlock();
    Present(false);
    ASSERT_TRUE(ScreenShowsCanvas()) << "frame " << frame;
  }
}

TEST_P(PresenterTest, ManyColoursShareTheGraphicsContexts) {
  canvas_.Lock();
  for (int i = 0; i < 40; ++i)
    for (int x = 0; x < kWidth; x += 7) canvas_.SetPixel(x, i * 4 + x % 3, 0x010203 * (i + 1));
  canvas_.Unlock();
  Present(false);
  EXPECT_TRUE(ScreenShowsCanvas());
}

TEST_P(PresenterTest, ClearThenPixelsAndWholeImages) {
  struct Case {
    const char* what;
    bool clear;
    int pixels;  // beyond the change list's reach the whole image goes
    bool full;
  };
  const Case cases[] = {
      {"a clear, then pixels", true, 200, false},
      {"more pixels than are listed", false, 20000, false},
      {"a clear, then more pixels than are listed", true, 20000, false},
      {"the whole area asked for", false, 50, true},
  };
  std::mt19937 random(11);
  std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1), colour(0, 0xFFFFFF);
  for (const Case& c : cases) {
    canvas_.Lock();
    if (c.clear) canvas_.Clear(colour(random));
    for (int i = 0; i < c.pixels; ++i)
      canvas_.SetPixel(x(random), y(random), colour(random) % 4 * 0x404040);
    canvas_.Unlock();
    Present(c.full);
    EXPECT_TRUE(ScreenShowsCanvas()) << c.what;
  }
}

// A request that fails and one that is answered, on `connection`: both must reach the request
// they belong to, within a deadline. `sequence` is then the answered one's number.
::testing::AssertionResult RoundTrip(xcb_connection_t* connection, unsigned& sequence) {
  const xcb_void_cookie_t failing = xcb_free_gc_checked(connection, 0);  // no such context
  const xcb_get_input_focus_cookie_t answered = xcb_get_input_focus(connection);
  sequence = answered.sequence;
  xcb_flush(connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  while (!xcb_poll_for_reply(connection, answered.sequence, &reply, &error)) {
    if (std::chrono::steady_clock::now() > deadline)
      return ::testing::AssertionFailure()
             << "request " << answered.sequence << " never got its answer";
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&readable, 1, 50);
  }
  const std::unique_ptr<void, decltype(&std::free)> replied(reply, &std::free);
  const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused(error, &std::free);
  if (!replied) return ::testing::AssertionFailure() << "request " << sequence << " was refused";
  const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> failed(
      xcb_request_check(connection, failing), &std::free);
  if (!failed)
    return ::testing::AssertionFailure()
           << "the error of request " << failing.sequence << " went elsewhere";
  if (failed->error_code != XCB_G_CONTEXT || failed->full_sequence != failing.sequence)
    return ::testing::AssertionFailure()
           << "request " << failing.sequence << " got error " << int{failed->error_code}
           << " of request " << failed->full_sequence;
  return ::testing::AssertionSuccess();
}

// Frames go to the socket past XCB, which still numbers what the server sends back from its
// 16-bit sequence numbers. Twice more than 65,536 requests of frames (eight colours, a request
// each), with XCB's own requests between: round trips on the connection still find their
// requests, the frames still show, and XCB was told of the socket's use as it asks.
TEST_P(PresenterTest, RoundTripsOnItsConnectionFindTheirRequestsAfterManyFrames) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  socketUse = {connection};
  const std::unique_ptr<X11Presenter> presenter = X11Presenter::Open(connection, xwindow_);
  ASSERT_TRUE(presenter);
  constexpr TColor kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                 0x00FFFF, 0xFF00FF, 0x808080, 0xFFFFFF};
  constexpr int kFrames = 8400;  // 67,200 requests
  unsigned last = 0;
  ASSERT_TRUE(RoundTrip(connection, last));
  for (int round = 0; round < 2; ++round) {
    for (int frame = 0; frame < kFrames; ++frame) {
      canvas_.Lock();
      for (int x = 0; x < 8; ++x) canvas_.SetPixel(x, kHeight - 1, kColours[(x + frame) % 8]);
      canvas_.Unlock();
      canvas_.Lock();
      presenter->Present(canvas_, false);
      canvas_.Unlock();
    }
    unsigned now = 0;
    ASSERT_TRUE(RoundTrip(connection, now)) << "round " << round;
    ASSERT_GT(now - last, 1u << 16) << "too few requests to wrap XCB's numbering";
    last = now;
  }
  EXPECT_TRUE(ScreenShowsCanvas());
  EXPECT_EQ(socketUse.takes, 2);  // once a round, after XCB wrote its own
  EXPECT_EQ(socketUse.emptyWrites, 0) << "xcb_writev without a byte";
  EXPECT_EQ(socketUse.unansweredFirst, 0) << "a take not followed first by an answered request";
  socketUse = {};
}
}  // namespace
